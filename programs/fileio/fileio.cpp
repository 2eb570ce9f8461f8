// fileio - process-wide state of file processing.
#include "fileio.h"

int g_fioDisplayLevel = 2;
bool g_fioNoProgress = false;
