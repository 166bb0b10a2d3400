/* capture_records: what the C interface receives, for the Octave tests to
 * compare with what the toolbox pulled in the same run.
 *
 *   capture_records HOST direct|router SECONDS OUTDIR OBJECT...
 *
 * Opens the objects, writes each one's records back to back, as they
 * arrived, to OUTDIR/OBJECT.bin for SECONDS, and prints "capturing" once they
 * are open and "OBJECT COUNT" for each at the end. Exit status 0 when every
 * object delivered at least one record. */
#define _POSIX_C_SOURCE 200809L

#include <Plenvar/plenvar_c.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define MAX_OBJECTS 16

typedef struct capture {
    const char* name;
    FILE* file;
    long records;
} capture;

typedef struct captures {
    capture objects[MAX_OBJECTS];
    int count;
} captures;

/* On the library's receiving thread of the record type; each object belongs
   to one type, so each entry is touched by one thread only. */
static void keep(void* context, const void* records, size_t size, int32_t count, const char* object) {
    captures* all = context;
    for (int i = 0; i < all->count; ++i) {
        if (strcmp(all->objects[i].name, object) == 0) {
            fwrite(records, size, (size_t)count, all->objects[i].file);
            all->objects[i].records += count;
            return;
        }
    }
}

#define KEEPER(kind, rec)                                                                     \
    static void keep_##kind(void* context, const rec* records, int32_t count, const char* object) { \
        keep(context, records, sizeof(rec), count, object);                                   \
    }
KEEPER(se, plenvar_se_rec)
KEEPER(st, plenvar_st_rec)
KEEPER(tt, plenvar_tt_rec)
KEEPER(cr, plenvar_cr_rec)
KEEPER(event, plenvar_event_rec)
KEEPER(video, plenvar_video_rec)

static int fail(plenvar_client* c, const char* what) {
    fprintf(stderr, "capture_records: %s: %s\n", what, plenvar_last_error(c));
    return 1;
}

static int run(plenvar_client* c, captures* all, const char* host, int router, double seconds) {
    plenvar_set_se_callback(c, keep_se, all);
    plenvar_set_st_callback(c, keep_st, all);
    plenvar_set_tt_callback(c, keep_tt, all);
    plenvar_set_cr_callback(c, keep_cr, all);
    plenvar_set_event_callback(c, keep_event, all);
    plenvar_set_video_callback(c, keep_video, all);
    if (plenvar_connect(c, host, router) != PLENVAR_OK) {
        return fail(c, "connect");
    }
    if (plenvar_object_count(c) < 0) {
        return fail(c, "object list");
    }
    for (int i = 0; i < all->count; ++i) {
        if (plenvar_open_stream(c, all->objects[i].name) != PLENVAR_OK) {
            return fail(c, all->objects[i].name);
        }
    }
    printf("capturing\n");
    fflush(stdout);
    struct timespec pause = {(time_t)seconds, (long)((seconds - (double)(time_t)seconds) * 1e9)};
    nanosleep(&pause, NULL);
    for (int i = 0; i < all->count; ++i) {
        plenvar_close_stream(c, all->objects[i].name);
    }
    plenvar_disconnect(c);
    return 0;
}

int main(int argc, char** argv) {
    if (argc < 6 || argc - 5 > MAX_OBJECTS) {
        fprintf(stderr, "usage: capture_records HOST direct|router SECONDS OUTDIR OBJECT... (at most %d)\n",
                MAX_OBJECTS);
        return 2;
    }
    captures all;
    memset(&all, 0, sizeof all);
    for (int i = 5; i < argc; ++i) {
        char path[4096];
        snprintf(path, sizeof path, "%s/%s.bin", argv[4], argv[i]);
        capture* object = &all.objects[all.count++];
        object->name = argv[i];
        object->file = fopen(path, "wb");
        if (object->file == NULL) {
            perror(path);
            return 2;
        }
    }
    plenvar_client* c = plenvar_client_create();
    int status = c != NULL ? run(c, &all, argv[1], strcmp(argv[2], "router") == 0, atof(argv[3])) : 1;
    plenvar_client_destroy(c); /* the receiving threads are done after this */
    for (int i = 0; i < all.count; ++i) {
        fclose(all.objects[i].file);
        printf("%s %ld\n", all.objects[i].name, all.objects[i].records);
        if (all.objects[i].records == 0) {
            status = 1;
        }
    }
    return status;
}
