// TransferCompletes beside their events, seen from the test ACS: the real
// agent starts with a "dl.conf" that owes more transfers than one Inform has
// EventStructs for, and each TransferComplete must arrive in a session whose
// Inform names its transfer, each once.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "dl_conf.h"
#include "startup_agent.h"

using startup_test::wait_until;

namespace {

const int TRANSFERS = 70; // beyond the 64 EventStructs of an Inform
const char DL_CONF[] = "/kvconf/dl.conf";

// "dl.conf" owing count configuration downloads from url (keys "owed-N").
std::string owed_downloads(int count, const std::string &url)
{
    std::string image;
    for (int i = 1; i <= count; i++) {
        DownloadRecord d = {};
        snprintf(d.CommandKey, sizeof d.CommandKey, "owed-%d", i);
        strcpy(d.FileType, "3 Vendor Configuration File");
        strcpy(d.URL, url.c_str());
        int32_t flag = DL_CONF_FLAG_DOWNLOAD_OWED;
        image += std::string((const char *)&flag, 4) + std::string((const char *)&d, sizeof d);
    }
    return image;
}

// Python over the ACS log: the (code, key) pairs of each session's Inform,
// by session, and (session, key) of every TransferComplete.
const std::string INFORMS = "{m['session']: list(zip(m['events'], m['command_keys'])) for m in I}";
const std::string COMPLETES = "[(m.get('session'), m['command_key']) for m in R "
                              "if m.get('dir') == 'cpe->acs' and m.get('method') == 'TransferComplete']";

} // namespace

class TransferEventsAgent : public FileServerAgent {};

// Every owed download fails (its file is missing) and owes a
// TransferComplete with "M Download": the first Inform after them carries
// what fits, the next the rest. A TransferComplete goes only in a session
// whose Inform carries its "M Download" and "7 TRANSFER COMPLETE"; the rest
// wait for the next session, and each goes once.
TEST_F(TransferEventsAgent, EachTransferCompleteGoesBesideItsEventOnce)
{
    write(DL_CONF, owed_downloads(TRANSFERS, files_.url("open/none.cfg")));
    start_acs();
    start_agent();
    const std::string count = "len(" + COMPLETES + ")";
    ASSERT_TRUE(wait_until([&] { return acs_eval(count) == std::to_string(TRANSFERS) &&
                                        read(DL_CONF).empty(); }, 60000))
        << acs_eval(count) << read("/out");
    ASSERT_TRUE(wait_idle()) << read("/out");
    const std::string inform_of = "(" + INFORMS + ").get(s, [])";
    EXPECT_EQ(acs_eval("[k for s, k in " + COMPLETES + " if ('M Download', k) not in " + inform_of +
                       " or '7 TRANSFER COMPLETE' not in [e for e, _ in " + inform_of + "]]"),
              "[]")
        << "TransferCompletes in a session whose Inform does not name them";
    EXPECT_EQ(acs_eval("sorted(k for _, k in " + COMPLETES + ") == sorted('owed-%d' % i for i in "
                       "range(1, " + std::to_string(TRANSFERS + 1) + "))"),
              "True")
        << acs_eval(COMPLETES);
    EXPECT_EQ(acs_eval("max(len(m['events']) for m in I) <= 64"), "True");
}
