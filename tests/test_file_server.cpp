// The transfer tests' file server itself, driven with curl: each area
// serves and takes files with its own authentication, over HTTP and HTTPS.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file_server.h"

namespace {

// Starts a fresh file server for the test and talks to it through the curl program, so that an
// independent client judges its authentication and TLS. Files are put straight into the areas,
// fetched with and without credentials, and one is uploaded and read back on the server's side.
// The curl helper leaves its output in a member that the next call overwrites.
class FileServerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(files_.start(), ""); }
    // curl's exit status with args; what it wrote (the body, or -w's text)
    // in out_.
    int curl(const std::vector<std::string> &args)
    {
        // The server's own CA file lets curl verify the certificate; a failed check would show as
        // a nonzero exit status.
        std::vector<std::string> argv = {"curl", "-s", "--cacert", files_.ca_file()};
        argv.insert(argv.end(), args.begin(), args.end());
        // The output goes beside the document directory, not into it, so it is never among the
        // served files.
        std::string out = files_.docs() + "/../curl.out";
        int rc = run_command(argv, out);
        std::ifstream in(out);
        out_.assign(std::istreambuf_iterator<char>(in), {});
        return rc;
    }
    FileServer files_;
    std::string out_;
};

TEST_F(FileServerTest, AreasServeAndTakeFilesWithTheirAuthentication)
{
    files_.put("open/a.bin", "open bytes");
    files_.put("digest/a.bin", "digest bytes");
    files_.put("basic/a.bin", "basic bytes");
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "https" : "http");
        ASSERT_EQ(curl({files_.url("open/a.bin", tls)}), 0);
        EXPECT_EQ(out_, "open bytes");
        ASSERT_EQ(curl({"--digest", "-u", std::string(FileServer::DIGEST_USER) + ":" + FileServer::DIGEST_PASSWORD,
                        files_.url("digest/a.bin", tls)}), 0);
        EXPECT_EQ(out_, "digest bytes");
        ASSERT_EQ(curl({"-u", std::string(FileServer::BASIC_USER) + ":" + FileServer::BASIC_PASSWORD,
                        files_.url("basic/a.bin", tls)}), 0);
        EXPECT_EQ(out_, "basic bytes");
        for (const char *area : {"digest/a.bin", "basic/a.bin"}) {
            // Without its fail option curl exits with 0 on a 401 too, so the status has to be read
            // from the -w text.
            ASSERT_EQ(curl({"-w", "%{http_code}", "-o", "/dev/null", files_.url(area, tls)}), 0);
            EXPECT_EQ(out_, "401") << area;
        }
        // The body differs per round, so the HTTPS upload cannot pass on the file that the HTTP
        // round left.
        ASSERT_EQ(curl({"-u", std::string(FileServer::BASIC_USER) + ":" + FileServer::BASIC_PASSWORD,
                        "--data-binary", std::string("put ") + (tls ? "tls" : "plain"), "-X", "PUT",
                        files_.url("basic/up.bin", tls)}), 0);
        EXPECT_EQ(files_.get("basic/up.bin"), std::string("put ") + (tls ? "tls" : "plain"));
    }
}

} // namespace
