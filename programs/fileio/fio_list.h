// fio_list.h - listing the frames of compressed files.
#pragma once

// Returns 0 when every file was listed without error, else 1.
int FIO_listFiles(unsigned count, const char** names, int displayLevel);
