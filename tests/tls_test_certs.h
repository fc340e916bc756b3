// Throw-away certificates for TLS tests, made with the openssl command at
// test time in a directory of the test's own: EC P-256 keys without a pass
// phrase, valid for two days.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace tls_test {

// A directory of the test's own for its certificates, made with the object
// (path() empty when it could not be made) and removed with all it holds
// when the object goes.
class PkiDir {
public:
    PkiDir()
    {
        char tmpl[] = "/tmp/cpe-pki-XXXXXX";
        if (mkdtemp(tmpl))
            path_ = tmpl;
    }
    ~PkiDir()
    {
        std::error_code ec;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ec);
    }
    PkiDir(const PkiDir &) = delete;
    PkiDir &operator=(const PkiDir &) = delete;
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// Runs "openssl args" in dir, its output discarded. true when it exited 0.
// args are fixed texts and names of the test: nothing outside comes in.
inline bool openssl(const std::string &dir, const std::string &args)
{
    std::string cmd = "cd '" + dir + "' && openssl " + args + " >/dev/null 2>&1";
    return system(cmd.c_str()) == 0;
}

// A self-signed CA: dir/NAME.pem and its key dir/NAME.key (subject CN=NAME).
inline bool make_ca(const std::string &dir, const std::string &name)
{
    return openssl(dir, "req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                        "-keyout " + name + ".key -out " + name + ".pem -days 2 -subj /CN=" + name);
}

// A server certificate dir/NAME.pem (key dir/NAME.key) signed by the CA
// made by make_ca(dir, ca), whose subjectAltName is san ("IP:127.0.0.1",
// "DNS:localhost").
inline bool make_leaf(const std::string &dir, const std::string &name, const std::string &ca,
                      const std::string &san)
{
    std::ofstream(dir + "/" + name + ".ext") << "subjectAltName=" << san << "\n";
    return openssl(dir, "req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " +
                            name + ".key -out " + name + ".csr -subj /CN=" + name) &&
           openssl(dir, "x509 -req -in " + name + ".csr -CA " + ca + ".pem -CAkey " + ca +
                            ".key -CAcreateserial -days 2 -extfile " + name + ".ext -out " +
                            name + ".pem");
}

} // namespace tls_test
