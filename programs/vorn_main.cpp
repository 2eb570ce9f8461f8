// vorn_main - program entry (placeholder until the front end lands).
#include <cstdio>
int main() { std::fprintf(stderr, "vorn: not available in this build\n"); return 1; }
