// Both builds of the client library export every call and table that its
// public header declares, under their C names; the library of its own needs
// nothing of the agent.
#include <gtest/gtest.h>
#include <stdio.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

// A file that cannot be opened gives an empty string, not an error, so callers must check what
// they get from it.
std::string file_text(const std::string &path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The exit status is dropped: a command that fails to start or prints nothing yields empty text,
// which the tests have to rule out themselves.
std::string command_output(const std::string &cmd)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

// The names the client's headers mark CPE_API: functions and variables.
std::set<std::string> declared_names()
{
    std::set<std::string> names;
    // The name is the last word before the first bracket or semicolon: "CPE_API int f(int a);"
    // gives f. The middle part admits no parenthesis or comma, so a match cannot run on into the
    // parameters.
    const std::regex decl(R"(CPE_API\s+(?:extern\s+)?[A-Za-z_][\w\s\*]*?\b(\w+)\s*[\(\[;])");
    for (const char *header : {"/localmgmt/client/tr069_msgClient.h", "/localmgmt/client/tr069_msg.h",
                               "/localmgmt/protocol/tr069_msg_protocol.h"}) {
        std::string text = file_text(std::string(CPE_SOURCE_DIR) + header);
        for (std::sregex_iterator it(text.begin(), text.end(), decl), end; it != end; ++it)
            names.insert((*it)[1]);
    }
    return names;
}

// The names a shared library defines in its dynamic symbol table.
std::set<std::string> defined_names(const std::string &lib)
{
    std::set<std::string> names;
    std::istringstream out(command_output("nm -D --defined-only " + lib));
    std::string address, kind, name;
    // Each line has three fields, as in "00001139 T logger". Undefined symbols have no address and
    // would shift the fields, hence --defined-only.
    while (out >> address >> kind >> name)
        names.insert(name);
    return names;
}

TEST(ClientExports, BothBuildsExportEveryDeclaredNameWithCLinkage)
{
    std::set<std::string> declared = declared_names();
    // Guards against an unread header or a failed pattern, since an empty set would let the loop
    // below pass unchecked.
    ASSERT_GT(declared.count("getParamVaules_fromTr069"), 0u);
    ASSERT_GT(declared.count("param_name_path"), 0u);
    ASSERT_GT(declared.count("web_ssl_certificate"), 0u);
    for (const char *lib : {"/libcpeagent.so", "/libtr069_msgClient.so"}) {
        std::set<std::string> defined = defined_names(std::string(CPE_BUILD_DIR) + lib);
        ASSERT_FALSE(defined.empty()) << lib;
        // A C++ function would be listed under its mangled name, so finding the plain one also
        // proves C linkage.
        for (const std::string &name : declared)
            EXPECT_GT(defined.count(name), 0u) << name << " missing from " << lib;
    }
}

TEST(ClientExports, TheLibraryOfItsOwnNeedsNothingOfTheAgent)
{
    std::string lib = std::string(CPE_BUILD_DIR) + "/libtr069_msgClient.so";
    std::string needed = command_output("readelf -d " + lib);
    // Without this, empty readelf output would satisfy the next check.
    ASSERT_NE(needed.find("(NEEDED)"), std::string::npos) << needed;
    EXPECT_EQ(needed.find("cpeagent"), std::string::npos) << needed;
    std::set<std::string> defined = defined_names(lib);
    // Catches agent code linked in statically, which no NEEDED entry would reveal.
    for (const char *agentOnly : {"tr069_msg_dispatch", "logger", "param_search"})
        EXPECT_EQ(defined.count(agentOnly), 0u) << agentOnly;
}

} // namespace
