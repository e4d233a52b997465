/* A host application of libKvn: it loads the library by file name at run time, binds the four
 * exports by name and makes the calls its command line lists, in order.
 *
 *   kvn_host <library-file> <command>...
 *
 * Commands:
 *   setup <baseFolder>                       Kvn_SetupTemplate
 *   cleanup                                  Kvn_CleanupTemplate
 *   run <sourcePath> <outputPath>            Kvn_Run
 *   string <outputPath> <text> <maxLength>   Kvn_RunString, maxLength in decimal
 *   reload                                   unloads the library and loads it again
 *
 * An argument "@null" passes a null pointer; "@hex:" followed by hex digit pairs passes those
 * bytes, so that any byte can be given; "@@" stands for a leading "@"; anything else is passed
 * as it is. Exit code 0 when every command ran, 2 for a bad command line, 3 when the library
 * cannot be loaded or lacks an export. */
#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kvn.h"

/* The header's pointer types must match its declarations; _Generic does not evaluate, so nothing
 * is linked. */
#define KVN_SAME_TYPE(function, type) _Generic(&function, type : 1, default : 0)
_Static_assert(KVN_SAME_TYPE(Kvn_SetupTemplate, Kvn_SetupTemplateFn), "Kvn_SetupTemplate");
_Static_assert(KVN_SAME_TYPE(Kvn_CleanupTemplate, Kvn_CleanupTemplateFn), "Kvn_CleanupTemplate");
_Static_assert(KVN_SAME_TYPE(Kvn_Run, Kvn_RunFn), "Kvn_Run");
_Static_assert(KVN_SAME_TYPE(Kvn_RunString, Kvn_RunStringFn), "Kvn_RunString");

typedef struct {
#ifdef _WIN32
  HMODULE handle;
#else
  void* handle;
#endif
  Kvn_SetupTemplateFn setupTemplate;
  Kvn_CleanupTemplateFn cleanupTemplate;
  Kvn_RunFn run;
  Kvn_RunStringFn runString;
} Library;

typedef void (*AnyFunction)(void);

static int Bind(Library* library, const char* name, AnyFunction* function) {
#ifdef _WIN32
  FARPROC address = GetProcAddress(library->handle, name);
  *function = (AnyFunction)address; /* void (*)(void) is the generic function pointer type */
#else
  void* address = dlsym(library->handle, name);
  /* ISO C has no conversion from an object pointer to a function pointer; POSIX makes the bytes
   * fit. */
  _Static_assert(sizeof address == sizeof *function, "function pointers have object size");
  memcpy(function, &address, sizeof address);
#endif
  if (address == NULL) {
    fprintf(stderr, "kvn_host: the library has no export %s\n", name);
    return 0;
  }
  return 1;
}

static int Load(Library* library, const char* file) {
  AnyFunction setup, cleanup, run, runString;
#ifdef _WIN32
  library->handle = LoadLibraryA(file);
#else
  library->handle = dlopen(file, RTLD_NOW | RTLD_LOCAL);
#endif
  if (library->handle == NULL) {
#ifdef _WIN32
    fprintf(stderr, "kvn_host: cannot load %s (error %lu)\n", file, (unsigned long)GetLastError());
#else
    fprintf(stderr, "kvn_host: cannot load %s: %s\n", file, dlerror());
#endif
    return 0;
  }
  if (!Bind(library, "Kvn_SetupTemplate", &setup) ||
      !Bind(library, "Kvn_CleanupTemplate", &cleanup) || !Bind(library, "Kvn_Run", &run) ||
      !Bind(library, "Kvn_RunString", &runString)) {
    return 0;
  }
  library->setupTemplate = (Kvn_SetupTemplateFn)setup;
  library->cleanupTemplate = (Kvn_CleanupTemplateFn)cleanup;
  library->run = (Kvn_RunFn)run;
  library->runString = (Kvn_RunStringFn)runString;
  return 1;
}

static void Unload(Library* library) {
  if (library->handle == NULL) return;
#ifdef _WIN32
  FreeLibrary(library->handle);
#else
  dlclose(library->handle);
#endif
  library->handle = NULL;
}

static int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/* The bytes an argument stands for, in *decoded (zero-terminated, to be freed), or null for
 * "@null". Returns 0 for a malformed "@hex:" argument. */
static int Decode(const char* argument, char** decoded) {
  *decoded = NULL;
  if (strcmp(argument, "@null") == 0) return 1;
  if (strncmp(argument, "@hex:", 5) == 0) {
    const char* digits = argument + 5;
    const size_t count = strlen(digits);
    size_t i;
    if (count % 2 != 0) return 0;
    *decoded = malloc(count / 2 + 1);
    if (*decoded == NULL) return 0;
    for (i = 0; i < count / 2; ++i) {
      const int high = HexValue(digits[2 * i]);
      const int low = HexValue(digits[2 * i + 1]);
      if (high < 0 || low < 0) {
        free(*decoded);
        *decoded = NULL;
        return 0;
      }
      (*decoded)[i] = (char)(high * 16 + low);
    }
    (*decoded)[count / 2] = '\0';
    return 1;
  }
  if (strncmp(argument, "@@", 2) == 0) ++argument;
  *decoded = malloc(strlen(argument) + 1);
  if (*decoded == NULL) return 0;
  strcpy(*decoded, argument);
  return 1;
}

static int ParseLength(const char* text, uint32_t* value) {
  char* end = NULL;
  unsigned long long parsed;
  if (text[0] < '0' || text[0] > '9') return 0;
  errno = 0;
  parsed = strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0' || parsed > UINT32_MAX) return 0;
  *value = (uint32_t)parsed;
  return 1;
}

static int Usage(const char* problem) {
  fprintf(stderr, "kvn_host: %s\n", problem);
  return 2;
}

int main(int argc, char** argv) {
  Library library = {0};
  char* args[3];
  int i = 2;
  int status = 0;
  if (argc < 2) return Usage("usage: kvn_host <library-file> <command>...");
  if (!Load(&library, argv[1])) {
    Unload(&library);
    return 3;
  }
  while (i < argc && status == 0) {
    const char* command = argv[i++];
    int needed, k;
    uint32_t maxLength = 0;
    if (strcmp(command, "setup") == 0) {
      needed = 1;
    } else if (strcmp(command, "run") == 0) {
      needed = 2;
    } else if (strcmp(command, "string") == 0) {
      needed = 3;
    } else if (strcmp(command, "cleanup") == 0 || strcmp(command, "reload") == 0) {
      needed = 0;
    } else {
      status = Usage("unknown command");
      break;
    }
    if (argc - i < needed) {
      status = Usage("missing argument");
      break;
    }
    for (k = 0; k < 3; ++k) args[k] = NULL;
    for (k = 0; k < needed && status == 0; ++k) {
      if (strcmp(command, "string") == 0 && k == 2) {
        if (!ParseLength(argv[i + k], &maxLength)) status = Usage("bad maxLength");
      } else if (!Decode(argv[i + k], &args[k])) {
        status = Usage("bad argument");
      }
    }
    if (status == 0) {
      if (strcmp(command, "setup") == 0) {
        library.setupTemplate(args[0]);
      } else if (strcmp(command, "cleanup") == 0) {
        library.cleanupTemplate();
      } else if (strcmp(command, "run") == 0) {
        library.run(args[0], args[1]);
      } else if (strcmp(command, "string") == 0) {
        library.runString(args[0], args[1], maxLength);
      } else {
        Unload(&library);
        if (!Load(&library, argv[1])) status = 3;
      }
    }
    for (k = 0; k < 3; ++k) free(args[k]);
    i += needed;
  }
  Unload(&library);
  return status;
}
