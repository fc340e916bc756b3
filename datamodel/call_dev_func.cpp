// The device-library call path: open the library named by dev_lib_path,
// look the entry point up, call it, close the library. See call_dev_func.h.
//
// Error policy: a library that cannot be opened, a missing entry point or a
// failed close is logged and returned as -1; nothing here is fatal.
#include "call_dev_func.h"

#include <dlfcn.h>
#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "call_dev_func_record.h"
#include "host_env.h"
#include "logger.h"

// The access tree during the ACS's parameter and object methods.
pthread_mutex_t tree_lock = PTHREAD_MUTEX_INITIALIZER;
// Accessor, plain and buffer calls: one at a time inside the library.
pthread_mutex_t devfunc_lock2 = PTHREAD_MUTEX_INITIALIZER;
// Object-function calls among themselves.
pthread_mutex_t devfunc_lock3 = PTHREAD_MUTEX_INITIALIZER;

// The host path of the device library, made again only when dev_lib_path
// or the device root has changed: every device call opens the library by
// it. Per thread, as the calls of different locks run side by side.
static const char *lib_host_path(void)
{
    thread_local std::string dev, root, host;
    const char *now_root = cpe_root();
    if (dev != dev_lib_path || root != now_root) {
        dev = dev_lib_path;
        root = now_root;
        host = dev_path(dev);
    }
    return host.c_str();
}

// Opens the device library (a device path); NULL when there is none to
// open. An empty path is refused: dlopen would hand back the agent itself.
static void *open_lib(void)
{
    if (dev_lib_path[0] == '\0')
        return NULL;
    return dlopen(lib_host_path(), RTLD_LAZY);
}

void *dev_lib_open(void)
{
    return open_lib();
}

void *dev_lib_open_logged_at(int level)
{
    void *lib = open_lib();
    if (!lib) {
        const char *err = dlerror();
        LOGX("handler", level, "%s\n", err ? err : "no device library");
    }
    return lib;
}

void *dev_lib_open_logged(void)
{
    return dev_lib_open_logged_at(LOG_ERROR);
}

static void *find_sym(void *handle, const char *name, const char **err);

void *dev_lib_entry_at(void *lib, const char *name, int level)
{
    const char *err = NULL;
    void *sym = find_sym(lib, name, &err);
    if (!sym)
        LOGX("handler", level, "%s\n", err);
    return sym;
}

void *dev_lib_entry(void *lib, const char *name)
{
    return dev_lib_entry_at(lib, name, LOG_ERROR);
}

DevLibHold::DevLibHold() : handle_(open_lib()) {}

DevLibHold::~DevLibHold()
{
    if (handle_)
        dlclose(handle_);
}

// The entry point name of handle, or NULL with *err set to the loader's text.
static void *find_sym(void *handle, const char *name, const char **err)
{
    dlerror();
    void *sym = dlsym(handle, name ? name : "");
    const char *e = dlerror();
    *err = e ? e : (sym ? NULL : "symbol is NULL");
    return *err ? NULL : sym;
}

static const char *open_error(void)
{
    const char *e = dlerror();
    return e ? e : "no device library";
}

// The value of a setter as the call record shows it: texts as they are,
// integers in decimal.
static void record_value(const void *value, char type, char *out, size_t size)
{
    if (!value) {
        out[0] = '\0';
    } else if (type == 'u') {
        snprintf(out, size, "%" PRIu32, *(const uint32_t *)value);
    } else if (type == 'i' || type == 'b') {
        snprintf(out, size, "%" PRId32, *(const int32_t *)value);
    } else {
        snprintf(out, size, "%s", (const char *)value);
    }
}

static int accessor_call(const char *name, int op, void *value, LocateInfo *locate, char type)
{
    void *handle = open_lib();
    if (!handle) {
        LOGX("handler", LOG_ERROR, "dlopen dll failed\n");
        return -1;
    }
    const char *err = NULL;
    dev_accessor_fn fn = (dev_accessor_fn)find_sym(handle, name, &err);
    if (!fn) {
        LOGX("handler", LOG_FATAL, "ERROR : %s   ,function is %s \n", err, name ? name : "");
        dlclose(handle);
        return -1;
    }
    LocateInfo none = {};
    LocateInfo *loc = locate ? locate : &none;
    char text[FUNC_VALUE_SIZE];
    record_value(op != 0 ? value : NULL, type, text, sizeof text);
    set_dev_func_record(name, op, text, loc->locate);
    int rc = fn(op, value, loc);
    clear_dev_func_record();
    if (dlclose(handle) != 0) {
        LOGX("handler", LOG_ERROR, "Close handle failed\n");
        return -1;
    }
    return rc;
}

int call_dev_func(const char *name, int op, void *value, LocateInfo *locate, char type)
{
    pthread_mutex_lock(&devfunc_lock2);
    int rc = accessor_call(name, op, value, locate, type);
    pthread_mutex_unlock(&devfunc_lock2);
    return rc;
}

static int object_call(const char *name, int op, int *instance, LocateInfo *locate, int max)
{
    void *handle = open_lib();
    if (!handle) {
        LOGX("handler", LOG_ERROR, "dlopen dll failed\n");
        return -1;
    }
    const char *err = NULL;
    dev_obj_fn fn = (dev_obj_fn)find_sym(handle, name, &err);
    if (!fn) {
        LOGX("handler", LOG_ERROR, "ERROR : %s\n", err);
        dlclose(handle);
        return -1;
    }
    int rc = fn(op, instance, locate, max);
    if (dlclose(handle) != 0) {
        LOGX("handler", LOG_ERROR, "Close handle failed\n");
        return -1;
    }
    return rc;
}

int call_obj_func(const char *name, int op, int *instance, LocateInfo *locate, int max)
{
    pthread_mutex_lock(&devfunc_lock3);
    int rc = object_call(name, op, instance, locate, max);
    pthread_mutex_unlock(&devfunc_lock3);
    return rc;
}

int dev_object_func(int *slots, const char *name, LocateInfo *locate, int max)
{
    void *handle = open_lib();
    if (!handle) {
        LOGX("device", LOG_ERROR, "%s\n", open_error());
        return -1;
    }
    const char *err = NULL;
    dev_instance_fn fn = (dev_instance_fn)find_sym(handle, name, &err);
    if (!fn) {
        LOGX("device", LOG_ERROR, "%s, func is %s\n", err, name ? name : "");
        dlclose(handle);
        return -1;
    }
    int rc = fn(slots, locate, max);
    dlclose(handle);
    if (rc != 0) {
        LOGX("device", LOG_ERROR, "call vendor device func fail!\n");
        return -1;
    }
    return 0;
}

// Opens the library and finds name; the handle and the entry point, or
// NULL (logged under "event").
static void *event_lookup(const char *name, void **sym)
{
    void *handle = open_lib();
    if (!handle) {
        LOGX("event", LOG_ERROR, "%s\n", open_error());
        return NULL;
    }
    const char *err = NULL;
    *sym = find_sym(handle, name, &err);
    if (!*sym) {
        LOGX("event", LOG_ERROR, "%s\n", err);
        dlclose(handle);
        return NULL;
    }
    return handle;
}

int dev_func(const char *name)
{
    pthread_mutex_lock(&devfunc_lock2);
    void *sym = NULL;
    void *handle = event_lookup(name, &sym);
    int rc = -1;
    if (handle) {
        rc = ((dev_plain_fn)sym)();
        dlclose(handle);
    }
    pthread_mutex_unlock(&devfunc_lock2);
    return rc;
}

int dev_dll_func(void *buf, const char *name)
{
    pthread_mutex_lock(&devfunc_lock2);
    void *sym = NULL;
    void *handle = event_lookup(name, &sym);
    int rc = -1;
    if (handle) {
        rc = ((dev_buffer_fn)sym)(buf);
        dlclose(handle);
        if (rc != 0) {
            LOGX("event", LOG_ERROR, "Call dll device func failed.\n");
            rc = -1;
        }
    }
    pthread_mutex_unlock(&devfunc_lock2);
    return rc;
}
