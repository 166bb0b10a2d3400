/* Uses the installed library's C interface the way a C application does,
   without a server: the calls must link with the C compiler alone, and the
   unconnected client must behave as documented. */
#include <Plenvar/plenvar_c.h>

#include <stdio.h>
#include <string.h>

static int failures = 0;

static void expect(int ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

static void on_event(void* ctx, const plenvar_event_rec* recs, int32_t count, const char* object) {
    (void)ctx;
    (void)recs;
    (void)count;
    (void)object;
}

int main(void) {
    char name[32];
    plenvar_client* c = plenvar_client_create();
    expect(c != NULL, "plenvar_client_create");
    if (c == NULL) {
        return 1;
    }
    expect(strcmp(plenvar_version(), "2.1.0") == 0, "version text");
    expect(strcmp(plenvar_last_error(c), "") == 0, "no error yet");
    expect(plenvar_set_event_callback(c, on_event, NULL) == PLENVAR_OK, "setting a callback");
    expect(plenvar_server_pc_name(c, name, sizeof name) == PLENVAR_OK && strcmp(name, "Not Connected") == 0,
           "server name while unconnected");
    expect(plenvar_connect(c, "127.0.0.1", 0) == PLENVAR_E_FAILED, "connect with no server listening");
    expect(strlen(plenvar_last_error(c)) > 0, "a reason for the failed connect");
    expect(plenvar_object_count(c) == PLENVAR_E_NOT_CONNECTED, "object count while unconnected");
    expect(plenvar_open_stream(NULL, "CSC1") == PLENVAR_E_BAD_ARGUMENT, "null handle");
    plenvar_client_destroy(c);
    plenvar_client_destroy(NULL);

    puts(failures == 0 ? "C consumer ok" : "C consumer failed");
    return failures == 0 ? 0 : 1;
}
