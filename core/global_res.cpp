#include "global_res.h"

char conf_dir[CONF_PATH_SIZE];
char log_dir[CONF_PATH_SIZE];
char dl_conf_path[CONF_PATH_SIZE];
char attri_conf_path[CONF_PATH_SIZE];
char log_file_path[CONF_PATH_SIZE];
char log_file_bak[CONF_PATH_SIZE];
char param_conf_path[CONF_PATH_SIZE];
char agent_conf_path[CONF_PATH_SIZE];
char fr_conf_path[CONF_PATH_SIZE];
char task_conf_path[CONF_PATH_SIZE];
char stun_conf_path[CONF_PATH_SIZE];
