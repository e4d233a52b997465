/* A shared object for tests only, never linked into a deliverable. It stands in front of the
 * system's pread and mmap, and once a chosen number of a chosen file's bytes were handed out
 * (a read hands out what it returns, a mapping its length), it cuts the file to a chosen size, or
 * grows it, once. So a test can change a source at a known point of its reading, in a process
 * that loads the object first: with LD_PRELOAD and the variables KVN_CUT_FILE, KVN_CUT_AFTER and
 * KVN_CUT_TO, read when it is loaded, or in a test program linked to it through KvnCutArm. */
#ifndef KVN_TESTS_CUT_READS_H
#define KVN_TESTS_CUT_READS_H

#ifdef __cplusplus
extern "C" {
#endif

/* From now on, once `after` bytes of the file now at `path` were handed out, the file is set to
 * `to` bytes. A file that cannot be found leaves the object disarmed. */
void KvnCutArm(const char* path, unsigned long long after, long long to);

/* 1 once the armed change was made. */
int KvnCutDone(void);

#ifdef __cplusplus
}
#endif

#endif
