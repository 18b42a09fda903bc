/* Linked into the coverage build's programs alone (cmake/Coverage.cmake),
 * whose calls of _exit() and raise() come here (ld --wrap): the counts are
 * written before the process may end without the C library's exit handlers,
 * then cleared, so that a process that goes on adds only what runs after. */
extern void __gcov_dump(void);
extern void __gcov_reset(void);
extern void __real__exit(int status) __attribute__((noreturn));
extern int __real_raise(int sig);

void __wrap__exit(int status) __attribute__((noreturn));
int __wrap_raise(int sig);

static void coverage_flush(void)
{
    __gcov_dump();
    __gcov_reset();
}

void __wrap__exit(int status)
{
    coverage_flush();
    __real__exit(status);
}

int __wrap_raise(int sig)
{
    coverage_flush();
    return __real_raise(sig);
}
