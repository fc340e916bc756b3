// Sends one request to the agent over the local message queues and prints
// the reply; linked with libtr069_msgClient.so like any gateway program.
//
//   tr069_msg_tool [--sender ID] [--type T] [--command C] [--num N] [--fill]
//                  [--notice] [--size BYTES] [--block TYPE] [--int N ...]
//                  [--bytes HEX] [--reply-bytes N] [--alarm CODE STATUS]
//                  [NAME[=VALUE] ...]
//
// Defaults: sender 4 (the web interface), type 0 (read), command 24 (read
// by name), num the number of NAMEs. --fill sends every name and value
// filled to its full width without a terminator. --notice queues the
// message once and waits for nothing (--size: the body size sent).
// --block sets a raw block's type; --int (int32) and --bytes (hex) append
// to its content in order. --alarm sends the alarm notice (type 3, body
// 8020). Prints "rc=CODE" (the request cycle's result) and, for a reply,
// its header words and entries; with --reply-bytes also "block=TYPE" and
// "data=HEX" of the first N bytes of the reply's block content.
// Exit status 0 when a reply came or a notice was queued, 1 when not, 2 for
// bad arguments.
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

// Appends the bytes of hex (two digits each) to the block; false when hex
// is malformed or the block is full.
bool append_hex(Tr069Msg &msg, size_t &used, const std::string &hex)
{
    if (hex.size() % 2 || used + hex.size() / 2 > sizeof msg.raw.block)
        return false;
    for (size_t i = 0; i < hex.size(); i += 2) {
        char *end = nullptr;
        std::string pair = hex.substr(i, 2);
        long b = strtol(pair.c_str(), &end, 16);
        if (*end)
            return false;
        msg.raw.block[used++] = (char)b;
    }
    return true;
}

bool append_int(Tr069Msg &msg, size_t &used, int v)
{
    if (used + sizeof v > sizeof msg.raw.block)
        return false;
    memcpy(msg.raw.block + used, &v, sizeof v);
    used += sizeof v;
    return true;
}

void print_block(const Tr069Msg &msg, int bytes)
{
    printf("block=%d\ndata=", msg.raw.blockType);
    for (int i = 0; i < bytes && i < (int)sizeof msg.raw.block; ++i)
        printf("%02x", (unsigned char)msg.raw.block[i]);
    printf("\n");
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
    bool notice = false;
    int size = 0;
    int reply_bytes = -1;
    size_t used = 0;
    int entries = 0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        bool has_value = i + 1 < argc;
        if (a == "--fill") {
            fill = true;
        } else if (a == "--notice") {
            notice = true;
        } else if (a == "--size" && has_value) {
            size = atoi(argv[++i]);
        } else if (a == "--block" && has_value) {
            msg.raw.blockType = atoi(argv[++i]);
        } else if (a == "--int" && has_value) {
            if (!append_int(msg, used, atoi(argv[++i])))
                return usage();
        } else if (a == "--bytes" && has_value) {
            if (!append_hex(msg, used, argv[++i]))
                return usage();
        } else if (a == "--reply-bytes" && has_value) {
            reply_bytes = atoi(argv[++i]);
        } else if (a == "--alarm" && i + 2 < argc) {
            msg.msgType = MSG_TYPE_ALARM;
            msg.reqId = atoi(argv[++i]);
            msg.alarm.alarmStatus = atoi(argv[++i]);
            notice = true;
            size = TR069_MSG_ALARM_BODY_SIZE;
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
    int rc = notice ? msg_send_notice(&msg, size) : msg_request_locked(&msg);
    printf("rc=%d\n", rc);
    if (rc != 0)
        return 1;
    if (notice)
        return 0;
    print_reply(msg);
    if (reply_bytes >= 0)
        print_block(msg, reply_bytes);
    return 0;
}
