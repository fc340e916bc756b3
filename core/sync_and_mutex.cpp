#include "sync_and_mutex.h"

pthread_mutex_t msgserver_tr069_mutex_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t process_inform_mutex_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t mib_save_mutex_lock = PTHREAD_MUTEX_INITIALIZER;
