/* A C host linked against the installed library:
 *   consumer <baseFolder> <string-output> <source> <run-output> */
#include <kvn.h>

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  Kvn_SetupTemplate(argv[1]);
  Kvn_RunString(argv[2], "a\nb", 100);
  Kvn_Run(argv[3], argv[4]);
  Kvn_CleanupTemplate();
  return 0;
}
