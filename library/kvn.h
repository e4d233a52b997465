/* libKvn: converts text-picture collections into HTML pages for a host application.
 *
 * Calling order: Kvn_SetupTemplate, then any number of Kvn_Run and Kvn_RunString, then
 * optionally Kvn_CleanupTemplate before the library is unloaded. Kvn_SetupTemplate may be called
 * again between conversions. Every function may be called from any thread, also at the same time:
 * each conversion has its own state and uses the templates in force when it started, and a
 * Kvn_SetupTemplate on another thread affects only the conversions that start after it.
 *
 * Strings are zero-terminated bytes, read during the call only. Paths are used as given. Nothing
 * is returned and nothing is reported: a conversion that fails (a source that cannot be read, an
 * output that cannot be written) leaves its earlier output as it was. Characters above U+007F that
 * come from a decoded source file are written as character references (&#xXXXX;), U+0080 to
 * U+00FF too, whose bytes would read as other characters on the Shift_JIS page; the bytes of a
 * Kvn_RunString text pass unchanged. */
#ifndef KVN_H
#define KVN_H

#include <stdint.h>

#if defined(_WIN32)
#if defined(KVN_BUILDING_LIBRARY)
#define KVN_API __declspec(dllexport)
#else
#define KVN_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define KVN_API __attribute__((visibility("default")))
#else
#define KVN_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Loads the page templates from baseFolder/template (header.html, footer.html, pageheader.html,
 * pagefooter.html, and chunkheader.html and chunkfooter.html), replacing all loaded before; a
 * missing file leaves its template empty. A null baseFolder empties all. A conversion before the
 * first call finds all empty. The library leaves signals to the host: a write past a file-size
 * limit raises SIGXFSZ unless the host ignores it. */
KVN_API void Kvn_SetupTemplate(const char* baseFolder);

/* Does nothing: the templates stay loaded until the next Kvn_SetupTemplate or until the library
 * is unloaded. Kept so hosts can pair it with Kvn_SetupTemplate. */
KVN_API void Kvn_CleanupTemplate(void);

/* Converts the collection file sourcePath into the HTML file outputPath; FILE_NAME is the
 * source's file name without folder and extension. A null argument writes nothing. */
KVN_API void Kvn_Run(const char* sourcePath, const char* outputPath);

/* Converts text, up to its terminating zero byte or maxLength bytes, whichever comes first, into
 * the HTML file outputPath; FILE_NAME is "from String". The bytes reach the page text unchanged
 * (each byte is one character), so the HTML keeps the text's own encoding. Nothing is written
 * for an empty text, a maxLength of 0 or a null argument. */
KVN_API void Kvn_RunString(const char* outputPath, const char* text, uint32_t maxLength);

/* The types of the four functions, for hosts that load the library at run time and look them up
 * by name. */
typedef void (*Kvn_SetupTemplateFn)(const char* baseFolder);
typedef void (*Kvn_CleanupTemplateFn)(void);
typedef void (*Kvn_RunFn)(const char* sourcePath, const char* outputPath);
typedef void (*Kvn_RunStringFn)(const char* outputPath, const char* text, uint32_t maxLength);

#ifdef __cplusplus
}
#endif

#endif /* KVN_H */
