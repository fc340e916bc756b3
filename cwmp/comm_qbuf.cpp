// The transport's message buffers and their three locked FIFO queues.
//
// Errors: 0 for success, -1 for failure; qbuf_get answers NULL for an empty
// queue.
#include <stddef.h>
#include <stdlib.h>

#include "comm.h"

struct qbuf_head empty_qbuf_head;
struct qbuf_head send_qbuf_head;
struct qbuf_head recv_qbuf_head;

static struct qbuf *qbuf_of(struct qbuf_link *link)
{
    return (struct qbuf *)((char *)link - offsetof(struct qbuf, links));
}

// Appends buf at the tail; the caller holds the lock (or runs alone).
static void link_tail(struct qbuf_head *head, struct qbuf *buf)
{
    struct qbuf_link *l = &buf->links;
    l->prev = head->list.prev;
    l->next = &head->list;
    head->list.prev->next = l;
    head->list.prev = l;
    head->count++;
}

char *qbuf_text(struct qbuf *buf)
{
    return buf ? buf->text : nullptr;
}

int init_qbuf_head(struct qbuf_head *head)
{
    if (!head || pthread_mutex_init(&head->lock, nullptr) != 0)
        return -1;
    head->list.next = head->list.prev = &head->list;
    head->count = 0;
    head->qbuf_alloc = qbuf_alloc;
    head->qbuf_reset_lock = qbuf_reset_lock;
    head->qbuf_get = qbuf_get;
    head->qbuf_insert = qbuf_insert;
    head->qbuf_count = qbuf_count;
    head->qbuf_move = qbuf_move;
    return 0;
}

int qbuf_alloc(struct qbuf_head *head, int n)
{
    if (!head)
        return -1;
    for (int i = 0; i < n; i++) {
        struct qbuf *buf = (struct qbuf *)calloc(1, sizeof *buf);
        if (!buf)
            return -1;
        link_tail(head, buf);
    }
    return 0;
}

int qbuf_reset_lock(struct qbuf_head *head)
{
    if (!head)
        return -1;
    // Not unlocked first: no thread holds a queue lock between sessions, and
    // unlocking a lock the caller does not hold is undefined.
    pthread_mutex_destroy(&head->lock);
    return pthread_mutex_init(&head->lock, nullptr) == 0 ? 0 : -1;
}

struct qbuf *qbuf_get(struct qbuf_head *head)
{
    if (!head)
        return nullptr;
    struct qbuf *buf = nullptr;
    pthread_mutex_lock(&head->lock);
    if (head->count > 0) {
        struct qbuf_link *l = head->list.next;
        l->prev->next = l->next;
        l->next->prev = l->prev;
        l->next = l->prev = nullptr;
        head->count--;
        buf = qbuf_of(l);
    }
    pthread_mutex_unlock(&head->lock);
    return buf;
}

int qbuf_insert(struct qbuf_head *head, struct qbuf *buf)
{
    if (!head || !buf)
        return -1;
    pthread_mutex_lock(&head->lock);
    link_tail(head, buf);
    pthread_mutex_unlock(&head->lock);
    return 0;
}

int qbuf_count(struct qbuf_head *head)
{
    if (!head)
        return 0;
    pthread_mutex_lock(&head->lock);
    int n = head->count;
    pthread_mutex_unlock(&head->lock);
    return n;
}

int qbuf_move(struct qbuf_head *from, struct qbuf_head *to)
{
    if (!to)
        return -1;
    struct qbuf *buf = qbuf_get(from);
    if (!buf)
        return -1;
    return qbuf_insert(to, buf);
}
