#include "boot_version_control.h"

int U_ISP_NAME = 0;
int U_ISP_MINOR_NAME = 0;
