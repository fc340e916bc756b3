// The gateway library's BIND event entry (host stand-in): see kv_userinfo.h.
#include "kv_userinfo.h"

#include "agent_fn.h"

namespace {

const int MINOR_BIND2 = 101;

struct BindCode {
    int edition;
    const char *code;
};
const BindCode BIND_CODES[] = {
    {1, "X TQ-COM BIND"}, {2, "X RVMB BIND"}, {3, "X JN BIND"}, {4, "X WEXFORA BIND"},
};

// The code of the agent's editions, or NULL.
const char *bind_code(int edition, int minor)
{
    // Tested before the table, so the minor number wins: edition 3 with minor 101 gives "X TQ-COM
    // BIND2", with minor 0 "X JN BIND".
    if (minor == MINOR_BIND2)
        return "X TQ-COM BIND2";
    for (const BindCode &b : BIND_CODES)
        if (b.edition == edition)
            return b.code;
    return nullptr;
}

} // namespace

int _func_addBindEvent(void)
{
    int (*add)(const char *code, const char *key) = nullptr;
    int *edition = nullptr, *minor = nullptr;
    // All three symbols must resolve before either pointer is read; one missing ends the call with
    // -1 and no journal line.
    if (!resolve("_add_event", add) || !resolve("U_ISP_NAME", edition) ||
        !resolve("U_ISP_MINOR_NAME", minor))
        return -1;
    const char *code = bind_code(*edition, *minor);
    sim_journal("_func_addBindEvent %s", code ? code : "none");
    // An edition outside the table queues nothing, yet is journalled as "none".
    return code ? add(code, "") : -1;
}
