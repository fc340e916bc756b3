// Running size of the reply under construction (see reply_size.h).
#include "reply_size.h"

#include <string.h>

#include "comm.h"

// Keeps one running byte total that can be added to, read and rolled back, and works out escaped
// XML lengths.
static size_t s_reply_size;

void reply_size_reset(void)
{
    s_reply_size = 0;
}

size_t reply_size_now(void)
{
    return s_reply_size;
}

void reply_size_restore(size_t mark)
{
    s_reply_size = mark;
}

int reply_size_add(size_t bytes)
{
    // The bytes stay counted even when -1 is returned, so later additions fail too until a restore
    // or reset.
    s_reply_size += bytes;
    return s_reply_size > QBUF_TEXT_SIZE ? -1 : 0;
}

size_t xml_text_len(const char *text)
{
    size_t n = 0;
    for (const char *c = text; c && *c; c++) {
        switch (*c) {
        case '&': n += sizeof "&amp;" - 1; break;
        case '<': n += sizeof "&lt;" - 1; break;
        case '>': n += sizeof "&gt;" - 1; break;
        case '"': n += sizeof "&quot;" - 1; break;
        default: n++;
        }
    }
    return n;
}

size_t xml_element_len(const char *name, const char *text)
{
    // Name "ID" with text "a&b" gives 4 + 5 + 7 = 16.
    return 2 * strlen(name) + sizeof "<></>" - 1 + xml_text_len(text);
}
