#pragma once
// The POSIX calls the shared sources make, in Windows' terms, for the mingw-w64 build. What has
// no Windows meaning (owner bits, links the sources never make here) does the nearest harmless
// thing; what must not silently differ (renaming over a file) does what POSIX does.
#ifndef _POSIX_THREAD_SAFE_FUNCTIONS
#define _POSIX_THREAD_SAFE_FUNCTIONS 200112L  /* localtime_r, gmtime_r */
#endif
#include <fcntl.h>
#include <io.h>
#include <direct.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/types.h>
#include <sys/stat.h>
#include <time.h>

#ifndef O_CLOEXEC
#define O_CLOEXEC _O_NOINHERIT
#endif
#ifndef O_DIRECTORY
#define O_DIRECTORY 0
#endif
#ifndef O_NOFOLLOW
#define O_NOFOLLOW 0
#endif
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif
#ifndef O_NOCTTY
#define O_NOCTTY 0
#endif
#ifndef AT_FDCWD
#define AT_FDCWD (-100)
#endif
#ifndef AT_SYMLINK_NOFOLLOW
#define AT_SYMLINK_NOFOLLOW 0x100
#endif
#ifndef AT_REMOVEDIR
#define AT_REMOVEDIR 0x200
#endif
#ifndef S_IFLNK
#define S_IFLNK 0xA000
#endif
#ifndef S_IFSOCK
#define S_IFSOCK 0xC000
#endif
#ifndef S_ISLNK
#define S_ISLNK(m) (((m) & S_IFMT) == S_IFLNK)
#endif
#ifndef S_ISSOCK
#define S_ISSOCK(m) (((m) & S_IFMT) == S_IFSOCK)
#endif
#ifndef S_ISUID
#define S_ISUID 04000
#define S_ISGID 02000
#define S_ISVTX 01000
#endif
#ifndef LOCK_EX
#define LOCK_SH 1
#define LOCK_EX 2
#define LOCK_NB 4
#define LOCK_UN 8
#endif
#include <signal.h>
#ifndef SIGKILL
#define SIGHUP 1
#define SIGQUIT 3
#define SIGKILL 9
#define SIGUSR1 10
#define SIGUSR2 12
#define SIGPIPE 13
#define SIGALRM 14
#endif
#ifndef F_DUPFD
#define F_DUPFD 0
#define F_GETFD 1
#define F_SETFD 2
#define F_GETFL 3
#define F_SETFL 4
#define F_DUPFD_CLOEXEC 1030
#define FD_CLOEXEC 1
#endif
#ifndef ELOOP
#define ELOOP 114
#endif

// What stat tells, with POSIX's nanosecond times; paths are UTF-8.
struct qorv_stat {
  unsigned long long st_dev, st_ino;
  unsigned int st_mode, st_nlink, st_uid, st_gid;
  long long st_size;
  struct timespec st_atim, st_mtim, st_ctim;
  time_t st_atime, st_mtime, st_ctime;
};

#ifdef __cplusplus
extern "C" {
#endif
int qorv_stat(const char* path, struct qorv_stat* st);
int qorv_lstat(const char* path, struct qorv_stat* st);
int qorv_fstat(int fd, struct qorv_stat* st);
// Renames over an existing file, as POSIX's rename does.
int qorv_rename(const char* from, const char* to);
int fsync(int fd);
// F_DUPFD and F_DUPFD_CLOEXEC (a new descriptor of the same file); the others do nothing.
int fcntl(int fd, int cmd, ...);
int fchmod(int fd, int mode);
int flock(int fd, int op);
ssize_t pread(int fd, void* buf, size_t n, off_t off);
ssize_t pwrite(int fd, const void* buf, size_t n, off_t off);
ssize_t readlink(const char* path, char* buf, size_t n);
int symlink(const char* target, const char* path);
char* realpath(const char* path, char* resolved);
time_t timegm(struct tm* tm);
int setenv(const char* name, const char* value, int overwrite);
int unsetenv(const char* name);
char* mkdtemp(char* pattern);
#ifdef __cplusplus
}
inline int mkdir(const char* path, int) { return _mkdir(path); }
// std::filesystem::path gives wide names here.
inline int mkdir(const wchar_t* path, int) { return _wmkdir(path); }
inline int open(const wchar_t* path, int flags, int mode = 0) { return _wopen(path, flags, mode); }
int qorv_stat(const wchar_t* path, struct qorv_stat* st);
int qorv_lstat(const wchar_t* path, struct qorv_stat* st);
int qorv_rename(const wchar_t* from, const wchar_t* to);
#endif

#define stat qorv_stat
#define lstat qorv_lstat
#define fstat qorv_fstat
#define rename(from, to) qorv_rename(from, to)
