/* The C interface as a C program uses it: only the header, standard C and
   the library. */
#include "c_api_checks.h"

#include <Plenvar/plenvar_c.h>

#include <stdatomic.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

/* CHECK and CHECK_CODE add to a local int named failures, so each function using them must declare
   one. */
#define CHECK(cond) check_true((cond), #cond, __LINE__, &failures)
#define CHECK_CODE(call, want) check_code((call), (want), #call, __LINE__, &failures)
/* Only for real arrays; a pointer would give a wrong count. */
#define COUNT_OF(array) ((int)(sizeof(array) / sizeof((array)[0])))

static void check_true(int ok, const char* what, int line, int* failures) {
    if (!ok) {
        fprintf(stderr, "c_api_checks.c:%d: failed: %s\n", line, what);
        ++*failures;
    }
}

static void check_code(int32_t got, int32_t want, const char* what, int line, int* failures) {
    if (got != want) {
        fprintf(stderr, "c_api_checks.c:%d: %s gave %d, expected %d\n", line, what, (int)got, (int)want);
        ++*failures;
    }
}

/* Every result in the table must be want; label names the table. */
static void check_all(const int32_t* results, int count, int32_t want, const char* label, int* failures) {
    /* Each entry that differs is reported with its index and counted once. */
    for (int i = 0; i < count; ++i) {
        if (results[i] != want) {
            fprintf(stderr, "%s, entry %d: gave %d, expected %d\n", label, i, (int)results[i], (int)want);
            ++*failures;
        }
    }
}

/* Returns the first object of the type in catalog order, or an empty text if none has it. */
static const char* object_of_type(const capi_env* env, const char* type) {
    for (int i = 0; i < env->object_count; ++i) {
        if (strcmp(env->objects[i].type, type) == 0) {
            return env->objects[i].name;
        }
    }
    return "";
}

/* On failure the miss is counted and NULL returned; destroying a NULL client is accepted, as the
   null-handle check shows. */
static plenvar_client* connected_client(const capi_env* env, int* failures) {
    plenvar_client* c = plenvar_client_create();
    if (c == NULL || plenvar_connect(c, env->host, 0) != PLENVAR_OK) {
        fprintf(stderr, "cannot connect to %s: %s\n", env->host, c ? plenvar_last_error(c) : "no client");
        ++*failures;
        plenvar_client_destroy(c);
        return NULL;
    }
    return c;
}

/* Sizes and offsets as this C compiler lays out the record structs, checked against fixed numbers,
   so any change in padding or field order in the header shows here. */
int capi_check_layout(void) {
    int failures = 0;
    CHECK(sizeof(plenvar_se_rec) == 112 && offsetof(plenvar_se_rec, samples) == 48);
    CHECK(sizeof(plenvar_st_rec) == 176 && offsetof(plenvar_st_rec, spike_channel) == 8);
    CHECK(sizeof(plenvar_tt_rec) == 304 && offsetof(plenvar_tt_rec, features) == 16);
    CHECK(sizeof(plenvar_cr_rec) == 1044 && offsetof(plenvar_cr_rec, samples) == 20);
    CHECK(sizeof(plenvar_event_rec) == 184 && offsetof(plenvar_event_rec, timestamp) == 6);
    CHECK(offsetof(plenvar_event_rec, extra) == 24 && offsetof(plenvar_event_rec, text) == 56);
    CHECK(sizeof(plenvar_video_rec) == 1828 && offsetof(plenvar_video_rec, timestamp) == 6);
    CHECK(offsetof(plenvar_video_rec, crc) == 1614 && offsetof(plenvar_video_rec, targets) == 1628);
    return failures;
}

/* Every call that takes a handle must answer a NULL handle with BAD_ARGUMENT. */
int capi_check_null_handle(void) {
    int failures = 0;
    char buf[16];
    int32_t a = 0;
    int32_t b = 0;
    const int32_t results[] = {
        plenvar_needed_size(NULL),
        plenvar_set_log_file(NULL, "client.log"),
        plenvar_connect(NULL, "127.0.0.1", 0),
        plenvar_disconnect(NULL),
        plenvar_is_connected(NULL),
        plenvar_server_pc_name(NULL, buf, sizeof buf),
        plenvar_server_ip_address(NULL, buf, sizeof buf),
        plenvar_server_application_name(NULL, buf, sizeof buf),
        plenvar_object_count(NULL),
        plenvar_object_name(NULL, 0, buf, sizeof buf),
        plenvar_object_type(NULL, 0, buf, sizeof buf),
        plenvar_open_stream(NULL, "CSC1"),
        plenvar_close_stream(NULL, "CSC1"),
        plenvar_set_se_callback(NULL, NULL, NULL),
        plenvar_set_st_callback(NULL, NULL, NULL),
        plenvar_set_tt_callback(NULL, NULL, NULL),
        plenvar_set_cr_callback(NULL, NULL, NULL),
        plenvar_set_event_callback(NULL, NULL, NULL),
        plenvar_set_video_callback(NULL, NULL, NULL),
        plenvar_sampling_frequency(NULL, "CSC1", &a),
        plenvar_ad_range(NULL, "CSC1", &a, &b),
        plenvar_ring_buffer_size(NULL, "CSC1", &a, &b),
        plenvar_ring_buffer_data(NULL, "CSC1", buf, sizeof buf, &a),
        plenvar_waveform_feature(NULL, "SE1", 0, buf, sizeof buf),
        plenvar_set_application_name(NULL, "app"),
        plenvar_log_message(NULL, "text", 1),
        plenvar_send_command(NULL, "-GetApplicationName", buf, sizeof buf),
        plenvar_last_reply(NULL, buf, sizeof buf),
        plenvar_send_command_words(NULL, "-GetApplicationName", &a),
        plenvar_command_word(NULL, 0, buf, sizeof buf),
    };
    check_all(results, COUNT_OF(results), PLENVAR_E_BAD_ARGUMENT, "null handle", &failures);
    plenvar_client_destroy(NULL);
    /* Even with no handle there is a reason to read, and it is not empty. */
    CHECK(plenvar_last_error(NULL) != NULL && plenvar_last_error(NULL)[0] != '\0');
    CHECK(strcmp(plenvar_version(), "2.1.0") == 0);
    return failures;
}

/* Null pointers and unusable texts, refused before anything is sent. */
static void check_bad_arguments(plenvar_client* c, int* failures_out) {
    int failures = 0;
    char buf[16];
    int32_t a = 0;
    const int32_t results[] = {
        plenvar_set_log_file(c, NULL),
        plenvar_connect(c, NULL, 0),
        plenvar_server_pc_name(c, NULL, 16),
        plenvar_server_pc_name(c, buf, -1),
        plenvar_object_name(c, 0, buf, sizeof buf), /* no list kept yet */
        plenvar_object_type(c, -1, buf, sizeof buf),
        plenvar_open_stream(c, NULL),
        plenvar_close_stream(c, NULL),
        plenvar_sampling_frequency(c, NULL, &a),
        plenvar_sampling_frequency(c, "CSC1", NULL),
        plenvar_ad_range(c, "CSC1", NULL, &a),
        plenvar_ring_buffer_size(c, "CSC1", &a, NULL),
        plenvar_ring_buffer_data(c, "CSC1", NULL, 4, &a),
        plenvar_ring_buffer_data(c, "CSC1", buf, -1, &a),
        plenvar_ring_buffer_data(c, "CSC1", buf, sizeof buf, NULL),
        plenvar_waveform_feature(c, "SE1", 0, NULL, 16),
        plenvar_set_application_name(c, NULL),
        plenvar_log_message(c, NULL, 0),
        plenvar_send_command(c, NULL, buf, sizeof buf),
        plenvar_send_command(c, "-GetApplicationName", NULL, 16),
        plenvar_send_command_words(c, "-GetApplicationName", NULL),
        plenvar_last_reply(c, NULL, 16),
        plenvar_command_word(c, 0, buf, sizeof buf),
        /* Not UTF-8: a lone continuation byte, a cut-off sequence, an overlong
           form, a surrogate, a value above U+10FFFF. */
        plenvar_open_stream(c, "\x80"),
        plenvar_open_stream(c, "CSC\xC3"),
        plenvar_open_stream(c, "\xE0\x80\xAF"),
        plenvar_connect(c, "\xED\xA0\x80", 0),
        plenvar_set_log_file(c, "\xF4\x90\x80\x80.log"),
        /* UTF-8, but beyond what the server's one-byte texts carry. */
        plenvar_open_stream(c, "CSC\xE2\x82\xAC"),
        plenvar_send_command(c, "-LogMessage \xF0\x9F\x98\x80", buf, sizeof buf),
    };
    check_all(results, COUNT_OF(results), PLENVAR_E_BAD_ARGUMENT, "bad argument", &failures);
    /* The reason checked is the one the emoji command leaves, naming the function and the
       character above U+00FF. */
    CHECK(strstr(plenvar_last_error(c), "plenvar_send_command: command holds a character above U+00FF") != NULL);
    *failures_out += failures;
}

/* Runs on a new client: bad arguments first, then calls that need a server, then the connection
   attempts. */
int capi_check_unconnected(const capi_env* env) {
    int failures = 0;
    char buf[64];
    int32_t a = 0;
    int32_t b = 0;
    plenvar_client* c = plenvar_client_create();
    CHECK(c != NULL);
    if (c == NULL) {
        return failures;
    }
    /* A new handle has no reason yet. */
    CHECK(strcmp(plenvar_last_error(c), "") == 0);
    check_bad_arguments(c, &failures);

    const int32_t results[] = {
        plenvar_disconnect(c),
        plenvar_object_count(c),
        plenvar_open_stream(c, "CSC1"),
        plenvar_close_stream(c, "CSC1"),
        plenvar_sampling_frequency(c, "CSC1", &a),
        plenvar_ad_range(c, "CSC1", &a, &b),
        plenvar_ring_buffer_size(c, "CSC1", &a, &b),
        plenvar_ring_buffer_data(c, "CSC1", buf, sizeof buf, &a),
        plenvar_waveform_feature(c, "SE1", 0, buf, sizeof buf),
        plenvar_set_application_name(c, "app"),
        plenvar_log_message(c, "text", 1),
        plenvar_send_command(c, "-GetApplicationName", buf, sizeof buf),
        plenvar_send_command_words(c, "-GetApplicationName", &a),
    };
    check_all(results, COUNT_OF(results), PLENVAR_E_NOT_CONNECTED, "not connected", &failures);
    /* The reason left is that of the table's last call, plenvar_send_command_words. */
    CHECK(strcmp(plenvar_last_error(c), "plenvar_send_command_words: not connected to a server") == 0);
    CHECK_CODE(plenvar_is_connected(c), 0);
    /* The server name can be asked for while unconnected and reads "Not Connected". */
    CHECK_CODE(plenvar_server_pc_name(c, buf, sizeof buf), PLENVAR_OK);
    CHECK(strcmp(buf, "Not Connected") == 0);
    CHECK_CODE(plenvar_set_cr_callback(c, NULL, NULL), PLENVAR_OK);
    /* A log file in a folder that does not exist cannot be opened, which is a failure rather than
       a bad argument. */
    CHECK_CODE(plenvar_set_log_file(c, "no-such-folder/deeper/client.log"), PLENVAR_E_FAILED);

    /* The simulator listens on 127.0.0.1 only: nothing answers at .2. */
    CHECK_CODE(plenvar_connect(c, "127.0.0.2", 0), PLENVAR_E_FAILED);
    CHECK(strstr(plenvar_last_error(c), "could not connect to \"127.0.0.2\"") != NULL);
    /* A failed connect leaves the same handle usable for a successful one. */
    CHECK_CODE(plenvar_connect(c, env->host, 0), PLENVAR_OK);
    plenvar_client_destroy(c);
    return failures;
}

int capi_check_objects(const capi_env* env) {
    int failures = 0;
    char name[128];
    char type[64];
    plenvar_client* c = connected_client(env, &failures);
    if (c == NULL) {
        return failures;
    }
    CHECK_CODE(plenvar_is_connected(c), 1);
    /* A second connect on a connected handle fails and says it is already connected. */
    CHECK_CODE(plenvar_connect(c, env->host, 0), PLENVAR_E_FAILED);
    CHECK(strstr(plenvar_last_error(c), "already connected") != NULL);

    /* The list comes back in the simulator's catalog order, names in UTF-8. */
    CHECK_CODE(plenvar_object_count(c), env->object_count);
    for (int i = 0; i < env->object_count; ++i) {
        CHECK_CODE(plenvar_object_name(c, i, name, sizeof name), PLENVAR_OK);
        CHECK_CODE(plenvar_object_type(c, i, type, sizeof type), PLENVAR_OK);
        CHECK(strcmp(name, env->objects[i].name) == 0 && strcmp(type, env->objects[i].type) == 0);
    }
    /* An index equal to the count is one past the end and refused. */
    CHECK_CODE(plenvar_object_name(c, env->object_count, name, sizeof name), PLENVAR_E_BAD_ARGUMENT);

    /* The non-ASCII object is opened and closed by its UTF-8 name. */
    CHECK_CODE(plenvar_open_stream(c, env->non_ascii_object), PLENVAR_OK);
    CHECK_CODE(plenvar_close_stream(c, env->non_ascii_object), PLENVAR_OK);
    CHECK_CODE(plenvar_open_stream(c, "NoSuchObject"), PLENVAR_E_REFUSED);

    CHECK_CODE(plenvar_disconnect(c), PLENVAR_OK);
    CHECK_CODE(plenvar_is_connected(c), 0);
    CHECK_CODE(plenvar_disconnect(c), PLENVAR_E_NOT_CONNECTED);
    /* No router listens: the client falls back to the server's own port. */
    CHECK_CODE(plenvar_connect(c, env->host, 1), PLENVAR_OK);
    CHECK_CODE(plenvar_open_stream(c, "CSC1"), PLENVAR_OK);
    /* Destroying a handle that is connected with a stream open must succeed on its own. */
    plenvar_client_destroy(c); /* connected, with a stream open */
    return failures;
}

/* A text output one byte short, with no room at all, and just large enough. */
static void check_text_output(plenvar_client* c, int32_t (*get)(plenvar_client*, char*, int32_t),
                              const char* label, int* failures) {
    char buf[256];
    char expected[256];
    if (get(c, expected, sizeof expected) != PLENVAR_OK) {
        fprintf(stderr, "%s: %s\n", label, plenvar_last_error(c));
        ++*failures;
        return;
    }
    const int32_t needed = (int32_t)strlen(expected) + 1;
    /* Filling with 'Z' makes any partial write visible. */
    memset(buf, 'Z', sizeof buf);
    const int32_t results[] = {get(c, buf, needed - 1), get(c, buf, 0)};
    check_all(results, COUNT_OF(results), PLENVAR_E_BUFFER_TOO_SMALL, label, failures);
    int untouched = 1;
    for (size_t i = 0; i < sizeof buf; ++i) {
        untouched = untouched && buf[i] == 'Z';
    }
    if (!untouched || plenvar_needed_size(c) != needed || get(c, buf, needed) != PLENVAR_OK ||
        strcmp(buf, expected) != 0) {
        fprintf(stderr, "%s: partial write, wrong needed size (%d, expected %d) or wrong text\n", label,
                (int)plenvar_needed_size(c), (int)needed);
        ++*failures;
    }
}

/* Finds the first object whose name starts with a byte of 0x80 or above, a multi-byte UTF-8
   character, and reads that name into the caller's buffer. */
static int32_t non_ascii_name(plenvar_client* c, char* buf, int32_t size) {
    const int32_t count = plenvar_object_count(c);
    for (int32_t i = 0; i < count; ++i) {
        char name[128];
        if (plenvar_object_name(c, i, name, sizeof name) == PLENVAR_OK && (unsigned char)name[0] >= 0x80) {
            return plenvar_object_name(c, i, buf, size);
        }
    }
    return PLENVAR_E_FAILED;
}

static int32_t feature_text(plenvar_client* c, char* buf, int32_t size) {
    return plenvar_waveform_feature(c, "SE1", 4, buf, size);
}

static int32_t application_reply(plenvar_client* c, char* buf, int32_t size) {
    return plenvar_send_command(c, "-GetApplicationName", buf, size);
}

/* send_command_words returns the word count, so word 0 is read only when there is at least one. */
static int32_t first_word(plenvar_client* c, char* buf, int32_t size) {
    int32_t code = -1;
    return plenvar_send_command_words(c, "-GetZorlentObjects", &code) > 0 ? plenvar_command_word(c, 0, buf, size)
                                                                          : PLENVAR_E_FAILED;
}

int capi_check_buffer_too_small(const capi_env* env) {
    int failures = 0;
    plenvar_client* c = connected_client(env, &failures);
    if (c == NULL) {
        return failures;
    }
    /* No call has failed for lack of room yet, so no size is needed. */
    CHECK_CODE(plenvar_needed_size(c), 0);
    check_text_output(c, non_ascii_name, "non-ASCII object name", &failures);
    check_text_output(c, feature_text, "waveform feature", &failures);
    check_text_output(c, first_word, "command word", &failures);
    check_text_output(c, plenvar_server_ip_address, "server address", &failures);

    /* A reply that does not fit stays readable without sending again. */
    char small[4] = "ZZZ";
    char reply[64];
    CHECK_CODE(plenvar_send_command(c, "-GetApplicationName", small, sizeof small), PLENVAR_E_BUFFER_TOO_SMALL);
    CHECK(strcmp(small, "ZZZ") == 0);
    CHECK_CODE(plenvar_last_reply(c, reply, plenvar_needed_size(c)), PLENVAR_OK);
    CHECK(strcmp(reply, "0 zorlent-sim") == 0);
    check_text_output(c, application_reply, "command reply", &failures);
    plenvar_client_destroy(c);
    return failures;
}

/* What one record type's callback saw; each type has its own receiving
   thread, the counters are read from the checking thread. */
typedef struct arrivals {
    /* Name the callback must receive, the number of calls, and the number of calls that were
       wrong. */
    const char* expected_object;
    atomic_int calls;
    atomic_int wrong; /* count other than 1, or another object's name */
} arrivals;

/* Callers pass -1 as count when a record field is off, so a bad record is counted as wrong like a
   bad count or name. */
static void arrived(arrivals* a, int32_t count, const char* object) {
    if (count != 1 || object == NULL || strcmp(object, a->expected_object) != 0) {
        atomic_fetch_add(&a->wrong, 1);
    }
    atomic_fetch_add(&a->calls, 1);
}

/* Each per-type callback checks one field of the first record whose value the simulator keeps in
   range. */
static void on_se(void* ctx, const plenvar_se_rec* recs, int32_t count, const char* object) {
    arrived(ctx, recs->cell_number < 4 ? count : -1, object);
}
static void on_st(void* ctx, const plenvar_st_rec* recs, int32_t count, const char* object) {
    arrived(ctx, recs->cell_number < 4 ? count : -1, object);
}
static void on_tt(void* ctx, const plenvar_tt_rec* recs, int32_t count, const char* object) {
    arrived(ctx, recs->cell_number < 4 ? count : -1, object);
}
static void on_cr(void* ctx, const plenvar_cr_rec* recs, int32_t count, const char* object) {
    arrived(ctx, recs->valid_samples == 512 && recs->sample_frequency == 32000 ? count : -1, object);
}
static void on_event(void* ctx, const plenvar_event_rec* recs, int32_t count, const char* object) {
    /* Compares the first 17 characters only, the fixed start of every event text. */
    arrived(ctx, strncmp(recs->text, "zorlent-sim event", 17) == 0 ? count : -1, object);
}
static void on_video(void* ctx, const plenvar_video_rec* recs, int32_t count, const char* object) {
    arrived(ctx, recs->tracker_id == 0 ? count : -1, object);
}

/* A good call adds 1 and a bad one 1000, so a total below 1000 proves every call was good. */
static atomic_int context_free_calls;
static void on_cr_without_context(void* ctx, const plenvar_cr_rec* recs, int32_t count, const char* object) {
    (void)recs;
    (void)object;
    atomic_fetch_add(&context_free_calls, ctx == NULL && count == 1 ? 1 : 1000);
}

/* Waits until every counter has reached `least`; 0 on time-out. */
static int wait_for(const capi_env* env, arrivals* all, int n, int least) {
    for (int waited = 0; waited < 10000; waited += 5) {
        int done = 1;
        for (int i = 0; i < n; ++i) {
            done = done && atomic_load(&all[i].calls) >= least;
        }
        if (done) {
            return 1;
        }
        env->pause_ms(5);
    }
    return 0;
}

/* Clearing the callback must stop calls: after 100 ms of grace the count must not change for 300
   ms; then a callback with a NULL context must still get at least 3 calls, all of single records. */
static void check_switching_off(const capi_env* env, plenvar_client* c, arrivals* cr, int* failures_out) {
    int failures = 0;
    CHECK_CODE(plenvar_set_cr_callback(c, NULL, cr), PLENVAR_OK);
    env->pause_ms(100); /* a record already on its way may still arrive */
    const int before = atomic_load(&cr->calls);
    env->pause_ms(300);
    CHECK(atomic_load(&cr->calls) == before);

    CHECK_CODE(plenvar_set_cr_callback(c, on_cr_without_context, NULL), PLENVAR_OK);
    for (int waited = 0; waited < 5000 && atomic_load(&context_free_calls) < 3; waited += 5) {
        env->pause_ms(5);
    }
    CHECK(atomic_load(&context_free_calls) >= 3 && atomic_load(&context_free_calls) < 1000);
    *failures_out += failures;
}

/* Index 3 takes the non-ASCII channel rather than CSC1, the first object of its type, so the UTF-8
   name reaches the CSC callback. */
int capi_check_records(const capi_env* env) {
    int failures = 0;
    static const char* const types[] = {"SEScAcqEnt", "STScAcqEnt", "TTScAcqEnt",
                                        "CscAcqEnt",  "EventAcqEnt", "VTAcqEnt"};
    arrivals all[6];
    for (int i = 0; i < 6; ++i) {
        all[i].expected_object = i == 3 ? env->non_ascii_object : object_of_type(env, types[i]);
        atomic_init(&all[i].calls, 0);
        atomic_init(&all[i].wrong, 0);
    }
    plenvar_client* c = plenvar_client_create();
    CHECK(c != NULL);
    if (c == NULL) {
        return failures;
    }
    /* Set before connecting, as an application usually does. */
    const int32_t set[] = {
        plenvar_set_se_callback(c, on_se, &all[0]),    plenvar_set_st_callback(c, on_st, &all[1]),
        plenvar_set_tt_callback(c, on_tt, &all[2]),    plenvar_set_cr_callback(c, on_cr, &all[3]),
        plenvar_set_event_callback(c, on_event, &all[4]), plenvar_set_video_callback(c, on_video, &all[5]),
    };
    check_all(set, COUNT_OF(set), PLENVAR_OK, "setting callbacks", &failures);
    CHECK_CODE(plenvar_connect(c, env->host, 0), PLENVAR_OK);
    for (int i = 0; i < 6; ++i) {
        CHECK_CODE(plenvar_open_stream(c, all[i].expected_object), PLENVAR_OK);
    }
    /* Every type must have had at least two calls before any counts are judged. */
    CHECK(wait_for(env, all, 6, 2));
    for (int i = 0; i < 6; ++i) {
        if (atomic_load(&all[i].wrong) != 0) {
            fprintf(stderr, "%s: %d of %d calls wrong\n", types[i], atomic_load(&all[i].wrong),
                    atomic_load(&all[i].calls));
            ++failures;
        }
    }
    check_switching_off(env, c, &all[3], &failures);
    for (int i = 0; i < 6; ++i) {
        CHECK_CODE(plenvar_close_stream(c, all[i].expected_object), PLENVAR_OK);
    }
    CHECK_CODE(plenvar_disconnect(c), PLENVAR_OK);
    plenvar_client_destroy(c);
    return failures;
}

/* What the record callback for every type saw, per record type. */
typedef struct record_runs {
    /* Per-type record totals, indexed by the record_type the callback receives. */
    const capi_env* env;
    atomic_int records[6];
    atomic_int wrong; /* a type out of range, an empty run, or a name that is not the object's */
} record_runs;

/* The order gives the type name for each record_type value from 0 to 5. */
static const char* const kTypeNames[] = {"SEScAcqEnt", "STScAcqEnt", "TTScAcqEnt",
                                         "CscAcqEnt",  "EventAcqEnt", "VTAcqEnt"};

/* A run is good only if its type is in range, it holds at least one record, and its index names an
   object with that name and that type; good runs add their record count to their type. */
static void on_records(void* ctx, int32_t record_type, const void* records, int32_t num_records,
                       const char* object_name, int32_t object_index) {
    record_runs* runs = ctx;
    const capi_env* env = runs->env;
    if (record_type < 0 || record_type > 5 || records == NULL || num_records < 1 || object_index < 0 ||
        object_index >= env->object_count || strcmp(env->objects[object_index].name, object_name) != 0 ||
        strcmp(env->objects[object_index].type, kTypeNames[record_type]) != 0) {
        atomic_fetch_add(&runs->wrong, 1);
        return;
    }
    atomic_fetch_add(&runs->records[record_type], num_records);
}

/* The record callback takes every type, each run named by the object and
   its place in the list; a per-type callback set beside it still gets one
   record per call. */
int capi_check_record_callback(const capi_env* env) {
    int failures = 0;
    record_runs runs;
    runs.env = env;
    for (int i = 0; i < 6; ++i) {
        atomic_init(&runs.records[i], 0);
    }
    atomic_init(&runs.wrong, 0);
    arrivals csc;
    csc.expected_object = env->non_ascii_object;
    atomic_init(&csc.calls, 0);
    atomic_init(&csc.wrong, 0);
    plenvar_client* c = connected_client(env, &failures);
    if (c == NULL) {
        return failures;
    }
    CHECK_CODE(plenvar_set_record_callback(c, on_records, &runs), PLENVAR_OK);
    CHECK_CODE(plenvar_set_cr_callback(c, on_cr, &csc), PLENVAR_OK);
    CHECK(plenvar_object_count(c) == env->object_count);
    for (int i = 0; i < 6; ++i) {
        CHECK_CODE(plenvar_open_stream(c, i == 3 ? env->non_ascii_object : object_of_type(env, kTypeNames[i])),
                   PLENVAR_OK);
    }
    int all = 0;
    /* Stops as soon as both callbacks have seen at least two records of every type, or after 10000
       ms. */
    for (int waited = 0; waited < 10000 && !all; waited += 5) {
        all = atomic_load(&csc.calls) >= 2;
        for (int i = 0; i < 6; ++i) {
            all = all && atomic_load(&runs.records[i]) >= 2;
        }
        env->pause_ms(5);
    }
    CHECK(all);
    CHECK(atomic_load(&runs.wrong) == 0);
    CHECK(atomic_load(&csc.wrong) == 0);
    /* Clearing the record callback before disconnecting must also succeed. */
    CHECK_CODE(plenvar_set_record_callback(c, NULL, NULL), PLENVAR_OK);
    CHECK_CODE(plenvar_disconnect(c), PLENVAR_OK);
    plenvar_client_destroy(c);
    return failures;
}

int capi_check_queries(const capi_env* env) {
    int failures = 0;
    int32_t a = 0;
    int32_t b = 0;
    char text[64];
    unsigned char data[16 * sizeof(plenvar_cr_rec)];
    plenvar_client* c = connected_client(env, &failures);
    if (c == NULL) {
        return failures;
    }
    const char* csc = env->non_ascii_object;
    CHECK(plenvar_sampling_frequency(c, csc, &a) == PLENVAR_OK && a == 32000);
    CHECK(plenvar_sampling_frequency(c, "VT1", &a) == PLENVAR_OK && a == 30);
    CHECK(plenvar_ad_range(c, csc, &a, &b) == PLENVAR_OK && a == -1000 && b == 1000);
    /* 16 records of 1044 bytes each, the size of plenvar_cr_rec in the layout check. */
    CHECK(plenvar_ring_buffer_size(c, csc, &a, &b) == PLENVAR_OK && a == 16 && b == 1044);
    CHECK(plenvar_waveform_feature(c, "TT1", 1, text, sizeof text) == PLENVAR_OK &&
          strcmp(text, "Peak channel 1") == 0);
    /* A CSC channel has no waveform features, so the server refuses the query. */
    CHECK_CODE(plenvar_waveform_feature(c, csc, 0, text, sizeof text), PLENVAR_E_REFUSED);
    CHECK_CODE(plenvar_sampling_frequency(c, "NoSuchObject", &a), PLENVAR_E_REFUSED);
    CHECK_CODE(plenvar_ad_range(c, "NoSuchObject", &a, &b), PLENVAR_E_REFUSED);

    /* The name's only non-ASCII character is within U+00FF, so it fits the server's one-byte
       texts. */
    CHECK_CODE(plenvar_set_application_name(c, "Mein Ger\xC3\xA4t"), PLENVAR_OK);
    CHECK_CODE(plenvar_log_message(c, "C interface test", -7), PLENVAR_OK);
    /* The send itself succeeds; the refusal is in the reply text, which starts with -1. */
    CHECK_CODE(plenvar_send_command(c, "-NoSuchCommand", text, sizeof text), PLENVAR_OK);
    CHECK(strcmp(text, "-1 unknown command -NoSuchCommand") == 0);
    /* The reply splits into 2 words with code 0, and word 1 holds the channel's upper AD limit. */
    const int32_t words = plenvar_send_command_words(c, "-GetADRange CSC1", &a);
    CHECK(words == 2 && a == 0);
    CHECK(plenvar_command_word(c, 1, text, sizeof text) == PLENVAR_OK && strcmp(text, "1000") == 0);

    /* The last 16 records of the channel, byte for byte, once the simulator
       has made that many (before, its reply is a short refusal text). */
    a = 0;
    /* Polls in 20 ms steps for up to 5000 ms until the reply fills all 16 * 1044 = 16704 bytes. */
    for (int waited = 0; waited < 5000 && a != (int32_t)sizeof data; waited += 20) {
        CHECK_CODE(plenvar_ring_buffer_data(c, csc, data, sizeof data, &a), PLENVAR_OK);
        env->pause_ms(20);
    }
    CHECK(a == (int32_t)sizeof data);
    /* Copies out of the byte buffer instead of casting it, since the buffer need not be aligned
       for the struct. */
    plenvar_cr_rec first;
    memcpy(&first, data, sizeof first);
    CHECK(first.valid_samples == 512 && first.sample_frequency == 32000);
    plenvar_client_destroy(c);
    return failures;
}

int capi_check_lost_link(const capi_env* env) {
    int failures = 0;
    int32_t hz = 0;
    plenvar_client* c = connected_client(env, &failures);
    if (c == NULL) {
        return failures;
    }
    CHECK_CODE(plenvar_object_count(c), env->object_count);
    /* Kills the server side of every connection, so the client's next request finds the link gone. */
    env->drop_connections();
    CHECK_CODE(plenvar_open_stream(c, "CSC1"), PLENVAR_E_NOT_CONNECTED);
    CHECK_CODE(plenvar_sampling_frequency(c, "CSC1", &hz), PLENVAR_E_NOT_CONNECTED);
    CHECK_CODE(plenvar_is_connected(c), 0);
    /* The same handle reconnects after the lost link and can query again. */
    CHECK_CODE(plenvar_connect(c, env->host, 0), PLENVAR_OK);
    CHECK_CODE(plenvar_sampling_frequency(c, "CSC1", &hz), PLENVAR_OK);
    plenvar_client_destroy(c);
    return failures;
}
