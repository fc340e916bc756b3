// Operator edition. Errors are logged at level 0 with module "init" and
// returned as -1 (-2 from init_params_U_ISP); the caller ends the process.
#include "boot_version_control.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "device_classify.h"
#include "host_env.h"
#include "logger.h"
#include "utils.h"

// 0 until a name is accepted, 99 after ISP_NAME was refused.
int U_ISP_NAME = 0;
// 0 until a minor name is accepted, 999 after it was refused; it stays 0 when ISP_NAME is refused
// first.
int U_ISP_MINOR_NAME = 0;

// The six edition texts; zeroed and filled by parse_boot_version_control.
static char boot_ISP_NAME[BOOT_VALUE_SIZE];
static char boot_ISP_MINOR_NAME[BOOT_VALUE_SIZE];
static char boot_ISP_USER[BOOT_VALUE_SIZE];
static char boot_APP_CASE[BOOT_VALUE_SIZE];
static char boot_DEVICETYPE[BOOT_VALUE_SIZE];
static char boot_ISP_VOIP_PROTOCOL[BOOT_VALUE_SIZE];

static const char BOOT_VERSION_FILE[] = "/kvconf/cpepatch/boot_version_control";
static const char SCRIPT_DIR[] = "/kvrom/kvconf/tr069/bin";
static const char CONFIG_DIR[] = "/kvrom/kvconf/tr069/kvconf";
static const char FETCH_LOG[] = "/kvconf/default_kvcfg_fetch.log";
// Counts lines, not distinct keys, so a repeated key uses up one of the six places.
static const int BOOT_PARA_MAX = 6;
static const size_t BOOT_LINE_SIZE = 256; // 255 characters and the terminator
static const size_t CMD_SIZE = 200;

// Ties each key of the file to its buffer. Clearing and filling write up to BOOT_VALUE_SIZE bytes
// through text, so a buffer added here must have that size.
static const struct {
    const char *key;
    char *text;
} boot_keys[] = {
    {"ISP_NAME", boot_ISP_NAME},   {"ISP_MINOR_NAME", boot_ISP_MINOR_NAME},
    {"ISP_USER", boot_ISP_USER},   {"APP_CASE", boot_APP_CASE},
    {"DEVICETYPE", boot_DEVICETYPE}, {"ISP_VOIP_PROTOCOL", boot_ISP_VOIP_PROTOCOL},
};

// Where an edition name is accepted.
enum EditionUse { IN_BOTH, IN_NAME_ONLY, IN_MINOR_ONLY };

// Names are compared whole and case-sensitively, so "X_TQ" does not match "X_TQ_ARDEN". The use
// column decides which key may carry a name: "X_KV" gives 888 as ISP_NAME but is refused as
// ISP_MINOR_NAME.
static const struct {
    const char *text;
    int number;
    EditionUse use;
} editions[] = {
    {"X_TQ", 1, IN_BOTH}, {"X_RVMB", 2, IN_BOTH}, {"X_JN", 3, IN_BOTH},
    {"X_OPX", 4, IN_BOTH}, {"X_MERAVIN", 5, IN_BOTH}, {"QA_DELVOR", 6, IN_BOTH},
    {"X_SANTORV", 7, IN_BOTH}, {"X_TORNAVE", 8, IN_BOTH}, {"X_PELISK", 9, IN_BOTH},
    {"RU_7KK", 10, IN_BOTH}, {"X_QL", 11, IN_BOTH}, {"VALDERIA_KOSTEL", 12, IN_BOTH},
    {"VALDERIA_NIMBRA", 13, IN_BOTH}, {"X_BRAMWELT", 14, IN_BOTH},
    {"OSTRAVIN_VELOR", 666, IN_BOTH}, {"X_KV", 888, IN_NAME_ONLY}, {"X_ZUN", 889, IN_BOTH},
    {"MARBELA_ORNIX", 890, IN_BOTH}, {"CORDANA_VIX", 891, IN_BOTH},
    {"PELAGORA_UVO", 892, IN_BOTH}, {"X_INTL", 893, IN_BOTH}, {"X_FENWARD", 894, IN_BOTH},
    {"PELAGORA_DUSKAR", 895, IN_BOTH}, {"PELAGORA_DUSKAR_HGU", 896, IN_BOTH},
    {"INTERNATIONAL", 897, IN_BOTH}, {"X_NORVESK_ULPA", 898, IN_BOTH},
    {"RU_VELOR", 899, IN_BOTH}, {"CORDANA", 902, IN_BOTH}, {"CD_MIRVO", 903, IN_BOTH},
    {"CD_HALVORNET", 904, IN_BOTH}, {"CD_PIXALDE", 905, IN_BOTH}, {"ELB_QTR", 906, IN_BOTH},
    {"NAU_DOLVARIQ", 907, IN_BOTH},
    {"X_TQ_ARDEN", 101, IN_MINOR_ONLY}, {"X_TQ_BELLOW", 103, IN_MINOR_ONLY},
    {"X_TQ_RADLEY", 104, IN_MINOR_ONLY}, {"X_TQ_CORRIN", 105, IN_MINOR_ONLY},
    {"X_TQ_DUNMORE", 106, IN_MINOR_ONLY}, {"X_TQ_ELSWICK", 107, IN_MINOR_ONLY},
    {"X_TQ_FARLOW", 108, IN_MINOR_ONLY}, {"X_TQ_GARVEN", 109, IN_MINOR_ONLY},
    {"X_TQ_HESKETH", 110, IN_MINOR_ONLY}, {"X_TQ_ISBERG", 111, IN_MINOR_ONLY},
    {"X_TQ_JARROW", 112, IN_MINOR_ONLY}, {"X_TQ_KELDON", 113, IN_MINOR_ONLY},
    {"X_TQ_KELDON_SPECIFY", 114, IN_MINOR_ONLY}, {"X_TQ_QUENBY", 115, IN_MINOR_ONLY},
    {"X_TQ_ZQVD", 116, IN_MINOR_ONLY}, {"X_TQ_HGU", 199, IN_MINOR_ONLY},
    {"X_RVMB_LORMONT", 201, IN_MINOR_ONLY}, {"X_RVMB_HESKETH", 202, IN_MINOR_ONLY},
    {"X_RVMB_RADLEY", 203, IN_MINOR_ONLY}, {"X_RVMB_YARMIC", 204, IN_MINOR_ONLY},
    {"X_RVMB_VARLEN", 205, IN_MINOR_ONLY}, {"X_RVMB_QUENBY", 206, IN_MINOR_ONLY},
    {"X_RVMB_JRW", 207, IN_MINOR_ONLY}, {"X_RVMB_CORRIN", 208, IN_MINOR_ONLY},
    {"X_RVMB_HGU", 299, IN_MINOR_ONLY}, {"X_JN_MARLOCH", 301, IN_MINOR_ONLY},
    {"X_JN_ELSWICK", 302, IN_MINOR_ONLY}, {"X_JN_GARVEN", 303, IN_MINOR_ONLY},
    {"X_JN_NORBURY", 304, IN_MINOR_ONLY}, {"X_JN_OSKVAR", 305, IN_MINOR_ONLY},
    {"X_JN_PENRICK", 306, IN_MINOR_ONLY}, {"X_JN_JARROW", 307, IN_MINOR_ONLY},
    {"X_JN_QUENBY", 308, IN_MINOR_ONLY}, {"X_JN_RADLEY", 309, IN_MINOR_ONLY},
    {"X_JN_SELWOOD", 310, IN_MINOR_ONLY}, {"X_JN_TAVERIC", 311, IN_MINOR_ONLY},
    {"X_JN_UMBERLY", 312, IN_MINOR_ONLY}, {"X_JN_VARLEN", 313, IN_MINOR_ONLY},
    {"X_JN_ARDEN", 314, IN_MINOR_ONLY}, {"X_JN_WESKAR", 315, IN_MINOR_ONLY},
    {"X_JN_YARMIC", 316, IN_MINOR_ONLY}, {"X_JN_HGU", 399, IN_MINOR_ONLY},
    {"X_SOMBRIL", 997, IN_MINOR_ONLY}, {"X_GENERAL", 998, IN_MINOR_ONLY},
};

// Blanks, quotes, '/' and line ends all end a token, so ISP_USER, later part of a path and a
// script argument, cannot contain them. The cast is needed because isalnum is undefined for
// negative char values.
static bool is_token_char(char c)
{
    return isalnum((unsigned char)c) || c == '_' || c == '-' || c == '.';
}

// The first run of token characters at or after p, terminated in place.
static char *take_token(char *p)
{
    // Stops at the terminator too, so a text without token characters gives an empty string rather
    // than a null pointer.
    while (*p && !is_token_char(*p))
        p++;
    char *start = p;
    while (is_token_char(*p))
        p++;
    *p = '\0';
    return start;
}

// Cuts the tokens inside line itself, so the caller's buffer must be writable and is changed. Text
// after the first token on the value side is ignored: "ISP_USER = abc def" gives "ISP_USER" and
// "abc".
int getBootParaKeyValue(char *line, struct BootPara *out)
{
    if (!line || !*line) {
        LOGX("init", LOG_FATAL, "versionContent is null!\n");
        return -1;
    }
    if (!out) {
        LOGX("init", LOG_FATAL, "paramName is null!\n");
        return -1;
    }
    // Found before any token is cut: in "ISP_NAME=X_TQ" the terminator of the name overwrites the
    // '=', and the value is still reached through eq + 1.
    char *eq = strchr(line, '=');
    if (!eq) {
        LOGX("init", LOG_FATAL, "There is no param! inputBuf = %s\n", line);
        return -1;
    }
    strcpy_s(out->name, take_token(line), sizeof out->name);
    strcpy_s(out->value, take_token(eq + 1), sizeof out->value);
    return 0;
}

// An unknown key is only logged and does not fail the start-up. When a key occurs twice, the later
// line wins.
static void apply_boot_para(const struct BootPara *para)
{
    for (const auto &k : boot_keys) {
        if (strcmp(para->name, k.key) == 0) {
            strcpy_s(k.text, para->value, BOOT_VALUE_SIZE);
            return;
        }
    }
    LOGX("init", LOG_FATAL, "Illegal param %s = %s\n", para->name, para->value);
}

// Reads up to six counted lines of fp into paras; their number, or -1 when
// a taken line is refused.
static int read_boot_paras(FILE *fp, struct BootPara paras[BOOT_PARA_MAX])
{
    char line[BOOT_LINE_SIZE];
    int n = 0;
    // A line longer than 255 characters arrives in pieces, each handled as a line of its own; a
    // piece without '=' makes the whole file refused.
    while (fgets(line, sizeof line, fp)) {
        // Only a line that starts with the newline counts as empty. One holding just blanks, or a
        // remark without '=', goes on to the parser and is refused.
        if (line[0] == '\n')
            continue;
        // Tested before parsing, so paras is never written past its sixth element. A seventh line
        // is not an error: it and the rest of the file are left unread.
        if (n == BOOT_PARA_MAX) {
            LOGX("init", LOG_DEBUG, "There are too many boot Paras!\n");
            break;
        }
        if (getBootParaKeyValue(line, &paras[n]) != 0) {
            LOGX("init", LOG_FATAL, "get boot param failed!\n");
            return -1;
        }
        n++;
    }
    return n;
}

int parse_boot_version_control(void)
{
    // A key missing from the file must read as empty, not as the text of an earlier call.
    for (const auto &k : boot_keys)
        memset(k.text, 0, BOOT_VALUE_SIZE);
    FILE *fp = fopen(dev_path(BOOT_VERSION_FILE).c_str(), "re");
    if (!fp) {
        LOGX("init", LOG_FATAL, "open %s failed!\n", BOOT_VERSION_FILE);
        return -1;
    }
    struct BootPara paras[BOOT_PARA_MAX];
    memset(paras, 0, sizeof paras);
    int n = read_boot_paras(fp, paras);
    fclose(fp);
    if (n < 0)
        return -1;
    // Applied only after every taken line was parsed, so a refused file leaves all six texts
    // empty.
    for (int i = 0; i < n; i++)
        apply_boot_para(&paras[i]);
    // Written on success as well, so this entry at LOG_FATAL does not by itself mean a failure.
    LOGX("init", LOG_FATAL,
         "ISP_NAME: %s, ISP_MINOR_NAME: %s, ISP_USER: %s, APP_CASE: %s, DEVICETYPE: %s, "
         "ISP_VOIP_PROTOCOL: %s\n",
         boot_ISP_NAME, boot_ISP_MINOR_NAME, boot_ISP_USER, boot_APP_CASE, boot_DEVICETYPE,
         boot_ISP_VOIP_PROTOCOL);
    // Needs the texts just applied. An empty file gets this far with n = 0 and fails here, because
    // an empty ISP_NAME matches no edition.
    int rst = init_params_U_ISP();
    if (rst != 0) {
        LOGX("init", LOG_FATAL, "rst = %d, read agent version branch param failed!\n", rst);
        return -1;
    }
    return 0;
}

// The number of text among the names accepted where `skip` is not; -1 when
// none matches.
static int edition_number(const char *text, EditionUse skip)
{
    // Rows marked IN_BOTH pass with either value of skip that the callers use; the callers name
    // the kind to leave out, not the kind wanted.
    for (const auto &e : editions)
        if (e.use != skip && strcmp(e.text, text) == 0)
            return e.number;
    return -1;
}

// Turns the two parsed texts into numbers: "X_TQ" with "X_TQ_ARDEN" gives 1 and 101. Both must be
// known names, but they are looked up separately and not checked against each other.
int init_params_U_ISP(void)
{
    U_ISP_NAME = 0;
    U_ISP_MINOR_NAME = 0;
    int name = edition_number(boot_ISP_NAME, IN_MINOR_ONLY);
    if (name < 0) {
        U_ISP_NAME = 99;
        LOGX("init", LOG_FATAL, "ISP_NAME is illegal! ISP_NAME = %s\n", boot_ISP_NAME);
        return -2;
    }
    U_ISP_NAME = name;
    int minor = edition_number(boot_ISP_MINOR_NAME, IN_NAME_ONLY);
    if (minor < 0) {
        U_ISP_MINOR_NAME = 999;
        LOGX("init", LOG_FATAL, "ISP_MINOR_NAME is illegal! ISP_MINOR_NAME = %s\n",
             boot_ISP_MINOR_NAME);
        return -2;
    }
    U_ISP_MINOR_NAME = minor;
    return 0;
}

// "%s/%s/%s" of dir, the model directory name and ISP_USER into out
// (CMD_SIZE bytes); false, with a log line, when it would not fit.
static bool model_user_path(const char *dir, char *out)
{
    int n = snprintf(out, CMD_SIZE, "%s/%s/%s", dir, VERSION_DEVICE_NAME, boot_ISP_USER);
    // snprintf returns the length without the terminator, so 199 characters still fit and 200 are
    // refused.
    if (n < 0 || (size_t)n >= CMD_SIZE) {
        LOGX("init", LOG_FATAL, "path of %s too long for ISP_USER %s\n", dir, boot_ISP_USER);
        return false;
    }
    return true;
}

// Returns 0 when the path exists and -1 when not, so it must not be used as a truth value. With an
// empty ISP_USER the path ends after the model name, and the model directory itself is tested.
int isDeviceVersionDirExisted(void)
{
    char dir[CMD_SIZE];
    if (!model_user_path(CONFIG_DIR, dir))
        return -1;
    if (access(dev_path(dir).c_str(), F_OK) != 0) {
        LOGX("init", LOG_FATAL, " FATAL :can't access  deviceVersionDir=%s  \n", dir);
        return -1;
    }
    return 0;
}

// Runs SCRIPT_DIR/script with the model directory name and ISP_USER as its
// arguments (an empty text is no argument, as the shell would split it),
// standard output to out_path when given. -1, with a log line, when the
// command text ("PATH MODEL USER" and the redirection) would not fit in
// CMD_SIZE bytes; 0 otherwise, whatever the script's exit status.
static int run_gateway_script(const char *script, const char *out_path)
{
    // Serves only the length check and the log line; the script is started from path and argv, and
    // the redirection is passed as out_path.
    char cmd[CMD_SIZE];
    int n = out_path ? snprintf(cmd, sizeof cmd, "%s/%s %s %s  > %s", SCRIPT_DIR, script,
                                VERSION_DEVICE_NAME, boot_ISP_USER, out_path)
                     : snprintf(cmd, sizeof cmd, "%s/%s %s %s", SCRIPT_DIR, script,
                                VERSION_DEVICE_NAME, boot_ISP_USER);
    if (n < 0 || (size_t)n >= sizeof cmd) {
        LOGX("init", LOG_FATAL, "command of %s too long for ISP_USER %s\n", script,
             boot_ISP_USER);
        return -1;
    }
    char path[CMD_SIZE];
    snprintf(path, sizeof path, "%s/%s", SCRIPT_DIR, script);
    // Room for the path, two arguments and the closing null pointer: argc reaches 3 at most, so
    // argv[3] stays null.
    const char *argv[4] = {path, nullptr, nullptr, nullptr};
    int argc = 1;
    for (const char *arg : {(const char *)VERSION_DEVICE_NAME, (const char *)boot_ISP_USER})
        if (*arg)
            argv[argc++] = arg;
    LOGX("init", LOG_DEBUG, "run %s\n", cmd);
    run_program(path, argv, out_path);
    return 0;
}

int agent_version_branch_control(void)
{
    // Must come first: the scripts and the directory check take ISP_USER from the parsed file.
    if (parse_boot_version_control() != 0) {
        LOGX("init", LOG_FATAL, "parse boot_version_control failed!\n");
        return -1;
    }
    // Comes before the steps below because they put VERSION_DEVICE_NAME into their paths and
    // arguments.
    if (initVersionDevName() != 0) {
        LOGX("init", LOG_FATAL, " can't  get device_name by  hardware config word \n");
        return -1;
    }
    if (run_gateway_script("cpe_patch_update_control.sh", nullptr) != 0)
        return -1;
    // Checked between the two scripts, so the fetch script does not run without the directory. A
    // failing exit status of the first script does not stop the sequence; a missing directory
    // does.
    if (isDeviceVersionDirExisted() != 0)
        return -1;
    if (run_gateway_script("runtime_default_kvcfg_fetch.sh", FETCH_LOG) != 0)
        return -1;
    return 0;
}

// Hands out the static buffer itself: empty before the first parse, rewritten by a later one, and
// not to be freed.
const char *get_ISP_NAME(void)
{
    return boot_ISP_NAME;
}

const char *get_ISP_USER(void)
{
    return boot_ISP_USER;
}

// The text as the file gave it; unlike ISP_NAME it is not checked against a list, and it is empty
// when the key is absent.
const char *get_DEVICETYPE(void)
{
    return boot_DEVICETYPE;
}

const char *get_APP_CASE(void)
{
    return boot_APP_CASE;
}

const char *get_version_device_name(void)
{
    return VERSION_DEVICE_NAME;
}
