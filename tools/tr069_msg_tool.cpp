// Sends one request to the agent over the local message queues and prints
// the reply; linked with libtr069_msgClient.so like any gateway program.
//
//   tr069_msg_tool [--sender ID] [--type T] [--command C] [--num N] [--fill]
//                  [NAME[=VALUE] ...]
//
// Defaults: sender 4 (the web interface), type 0 (read), command 24 (read
// by name), num the number of NAMEs. --fill sends every name and value
// filled to its full width without a terminator. Prints "rc=CODE" (the
// request cycle's result) and, for a reply, its header words and entries.
// Exit status 0 when a reply came, 1 when none did, 2 for bad arguments.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "tr069_msg.h"

namespace {

int usage()
{
    fprintf(stderr, "usage: tr069_msg_tool [--sender ID] [--type T] [--command C] [--num N] "
                    "[--fill] [NAME[=VALUE] ...]\n");
    return 2;
}

void put_text(char *field, size_t width, const std::string &text, bool fill)
{
    if (fill)
        memset(field, 'A', width);
    else
        snprintf(field, width, "%s", text.c_str());
}

void print_reply(const Tr069Msg &msg)
{
    printf("mtype=%ld type=%d command=%d result=%d num=%d reqId=%d\n", msg.mtype, msg.msgType,
           msg.command, msg.result, msg.num, msg.reqId);
    int n = msg.num < 0 ? 0 : msg.num > TR069_MSG_MAX_PARAMS ? TR069_MSG_MAX_PARAMS : msg.num;
    char *names[TR069_MSG_MAX_PARAMS];
    char *values[TR069_MSG_MAX_PARAMS];
    Tr069Msg copy = msg;
    for (int i = 0; i < n; ++i) {
        copy.param[i].paramName[TR069_MSG_PARAM_NAME_SIZE - 1] = '\0';
        copy.param[i].paramValue[TR069_MSG_PARAM_VALUE_SIZE - 1] = '\0';
        names[i] = copy.param[i].paramName;
        values[i] = copy.param[i].paramValue;
    }
    displayResult(names, values, n);
}

} // namespace

int main(int argc, char **argv)
{
    static Tr069Msg msg;
    msg.mtype = MSG_SENDER_WEB;
    msg.msgType = MSG_TYPE_READ;
    msg.command = CMD_OPT_CPEGET;
    int num = 0;
    bool num_given = false;
    bool fill = false;
    int entries = 0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        bool has_value = i + 1 < argc;
        if (a == "--fill") {
            fill = true;
        } else if (a == "--sender" && has_value) {
            msg.mtype = atol(argv[++i]);
        } else if (a == "--type" && has_value) {
            msg.msgType = atoi(argv[++i]);
        } else if (a == "--command" && has_value) {
            msg.command = atoi(argv[++i]);
        } else if (a == "--num" && has_value) {
            num = atoi(argv[++i]);
            num_given = true;
        } else if (a.compare(0, 2, "--") == 0 || entries == TR069_MSG_MAX_PARAMS) {
            return usage();
        } else {
            size_t eq = a.find('=');
            Tr069MsgParam &p = msg.param[entries++];
            put_text(p.paramName, sizeof p.paramName, a.substr(0, eq), fill);
            put_text(p.paramValue, sizeof p.paramValue,
                     eq == std::string::npos ? "" : a.substr(eq + 1), fill);
        }
    }
    msg.num = num_given ? num : entries;
    int rc = msg_request_locked(&msg);
    printf("rc=%d\n", rc);
    if (rc != 0)
        return 1;
    print_reply(msg);
    return 0;
}
