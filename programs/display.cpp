// display - the process-wide display level and stream of the front end.
#include "display.h"

int displayLevel = 2;
FILE* displayStream = stderr;
