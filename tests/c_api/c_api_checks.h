#ifndef C_API_CHECKS_H
#define C_API_CHECKS_H
/* Checks of the C interface, written in C and compiled by a C compiler; the
   C++ side starts the simulator and runs each. Every check returns its number
   of failures and prints each one to stderr. */

#ifdef __cplusplus
extern "C" {
#endif

/* One simulator object and its type name (UTF-8). */
typedef struct capi_object {
    const char* name;
    const char* type;
} capi_object;

typedef struct capi_env {
    const char* host;              /* where the simulator listens (message port 26100) */
    const capi_object* objects;    /* its object list, in order */
    int object_count;
    const char* non_ascii_object;  /* a continuous-channel object whose name is not ASCII */
    void (*pause_ms)(int ms);      /* sleeps on the C++ side */
    void (*drop_connections)(void); /* the simulator closes every client's connections */
} capi_env;

int capi_check_layout(void);
int capi_check_null_handle(void);
int capi_check_unconnected(const capi_env* env);
int capi_check_objects(const capi_env* env);
int capi_check_buffer_too_small(const capi_env* env);
int capi_check_records(const capi_env* env);
int capi_check_record_callback(const capi_env* env);
int capi_check_queries(const capi_env* env);
int capi_check_lost_link(const capi_env* env);

#ifdef __cplusplus
}
#endif

#endif
