#ifndef PLENVAR_C_H
#define PLENVAR_C_H
/*
 * PlenvarClient2 as a plain C interface: the operations of the C++ class
 * Plenvar::PlenvarClient as functions over an opaque handle, for C programs
 * and for any language that calls C (valid C99 and C++).
 *
 * Conventions
 * - Texts in and out are UTF-8, NUL-terminated. Texts that travel to the
 *   server (host and object names, commands, the application name, log
 *   messages) must hold only characters up to U+00FF, the range of the
 *   server's one-byte texts; others are refused with PLENVAR_E_BAD_ARGUMENT,
 *   and so is text that is not valid UTF-8. A log file name may hold any
 *   character.
 * - Results: PLENVAR_OK (0), or a count, on success; one of the negative
 *   PLENVAR_E_* codes on failure. plenvar_last_error() then tells why.
 * - A null handle or a null pointer argument gives PLENVAR_E_BAD_ARGUMENT and
 *   nothing else happens.
 * - Text outputs (char* buf, int32_t size): size is the buffer's size in
 *   bytes, NUL included. A text that does not fit gives
 *   PLENVAR_E_BUFFER_TOO_SMALL and leaves the buffer untouched (nothing
 *   partial is written); plenvar_needed_size() then returns the size that
 *   would fit it, NUL included. Ask again with a buffer that large: the
 *   object list, server names and command words are kept in the handle, and
 *   a command reply that did not fit is read with plenvar_last_reply(),
 *   without sending the command again.
 * - One handle may be used from several threads. plenvar_last_error() is
 *   kept per handle and per calling thread: each thread reads the reason of
 *   its own last failure on the handle, and the text stays valid until that
 *   thread's next call on the handle. The reasons come from the library
 *   itself (what failed and why: the host and the socket error's text, the
 *   object, the server's reply); no log file is needed for them.
 * - Record callbacks follow the C++ interface's rules: they run on the
 *   library's receiving thread of their record type; records and object
 *   name are valid during the call only. The per-type callbacks get one
 *   record per call (count is 1), the record callback runs of consecutive
 *   records of one object. A null function switches delivery off; the
 *   context may be null. After plenvar_client_destroy() returns, a callback that was still
 *   running half a second after the streams were told to stop may still be
 *   finishing: what its context points to must outlive it.
 */

#include <stdint.h>

#if defined(_WIN32)
#  if defined(PLENVAR_C_BUILDING)
#    define PLENVAR_C_API __declspec(dllexport)
#  else
#    define PLENVAR_C_API __declspec(dllimport)
#  endif
#else
#  define PLENVAR_C_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. */
#define PLENVAR_OK 0
#define PLENVAR_E_BAD_ARGUMENT (-1)     /* null handle or pointer, bad index or size, unusable text */
#define PLENVAR_E_NOT_CONNECTED (-2)    /* no connection to a server (never made, closed or lost) */
#define PLENVAR_E_REFUSED (-3)          /* the server answered no (unknown object, negative reply code) */
#define PLENVAR_E_BUFFER_TOO_SMALL (-4) /* see plenvar_needed_size() */
#define PLENVAR_E_FAILED (-5)           /* anything else: no server at that host, a file not opened, ... */
#define PLENVAR_E_NO_MEMORY (-6)

/* The record structures, byte for byte as they travel: little-endian, no
   padding, timestamps in microseconds. */
#pragma pack(push, 1)

typedef struct plenvar_se_rec { /* single-electrode spike */
    uint64_t timestamp;
    uint32_t spike_channel;
    uint32_t cell_number;
    int32_t features[8];
    int16_t samples[32];
} plenvar_se_rec;

typedef struct plenvar_st_rec { /* stereotrode spike */
    uint64_t timestamp;
    uint32_t spike_channel;
    uint32_t cell_number;
    int32_t features[8];
    int16_t samples[32][2];
} plenvar_st_rec;

typedef struct plenvar_tt_rec { /* tetrode spike */
    uint64_t timestamp;
    uint32_t spike_channel;
    uint32_t cell_number;
    int32_t features[8];
    int16_t samples[32][4];
} plenvar_tt_rec;

typedef struct plenvar_cr_rec { /* one block of a continuously sampled channel */
    uint64_t timestamp;
    uint32_t channel;
    uint32_t sample_frequency;
    uint32_t valid_samples;
    int16_t samples[512];
} plenvar_cr_rec;

typedef struct plenvar_event_rec {
    uint16_t start;
    uint16_t packet_id;
    uint16_t data_size;
    uint64_t timestamp;
    int16_t event_id;
    uint16_t ttl;
    int16_t crc;
    int16_t reserved[2];
    int32_t extra[8];
    char text[128];
} plenvar_event_rec;

typedef struct plenvar_video_rec { /* video-tracker sample */
    uint16_t start;
    uint16_t tracker_id;
    uint16_t data_size;
    uint64_t timestamp;
    uint32_t points[400];
    int16_t crc;
    int32_t x;
    int32_t y;
    int32_t angle;
    int32_t targets[50];
} plenvar_video_rec;

#pragma pack(pop)

/* The record types, as the record callback numbers them. */
#define PLENVAR_RECORD_SE 0
#define PLENVAR_RECORD_ST 1
#define PLENVAR_RECORD_TT 2
#define PLENVAR_RECORD_CSC 3
#define PLENVAR_RECORD_EV 4
#define PLENVAR_RECORD_VT 5

/* The one record callback for every type: the context as given to the
   setter, the record type (PLENVAR_RECORD_*), num_records >= 1 consecutive
   records of one object back to back at `records` (cast to the record
   struct of the type), the object's UTF-8 name, and its position in the
   server's object list (as plenvar_object_count() last fetched it; -1 when
   the records name no object). */
typedef void (*plenvar_record_callback)(void* ctx, int32_t record_type, const void* records, int32_t num_records,
                                        const char* object_name, int32_t object_index);

/* Per-type record callbacks: context as given to the setter, the record(s),
   their count (1) and the UTF-8 name of the object they belong to. */
typedef void (*plenvar_se_callback)(void* ctx, const plenvar_se_rec* recs, int32_t count, const char* object);
typedef void (*plenvar_st_callback)(void* ctx, const plenvar_st_rec* recs, int32_t count, const char* object);
typedef void (*plenvar_tt_callback)(void* ctx, const plenvar_tt_rec* recs, int32_t count, const char* object);
typedef void (*plenvar_cr_callback)(void* ctx, const plenvar_cr_rec* recs, int32_t count, const char* object);
typedef void (*plenvar_event_callback)(void* ctx, const plenvar_event_rec* recs, int32_t count,
                                       const char* object);
typedef void (*plenvar_video_callback)(void* ctx, const plenvar_video_rec* recs, int32_t count,
                                       const char* object);

/* Data stream events and states (plenvar_set_stream_event_callback,
   plenvar_stream_state). */
#define PLENVAR_STREAM_LOST 1     /* event, and state: the stream is lost */
#define PLENVAR_STREAM_RESTORED 2 /* event: the stream has been set up again */
#define PLENVAR_STREAM_UP 0       /* state */
#define PLENVAR_STREAM_NONE 2     /* state: not connected, or the streams are not set up */

/* A data stream was lost or restored: its object type name ("CscAcqEnt",
   ...), PLENVAR_STREAM_LOST or PLENVAR_STREAM_RESTORED, and why as far as the
   library or the server can tell ("overflow: 1234 records not delivered",
   "unknown", ...; empty for a restored stream). */
typedef void (*plenvar_stream_event_callback)(void* ctx, const char* type_name, int32_t event, const char* reason);

typedef struct plenvar_client plenvar_client;

/* --- The handle ---------------------------------------------------------- */

/* A new, unconnected client; null when it cannot be made. */
PLENVAR_C_API plenvar_client* plenvar_client_create(void);
/* Disconnects and frees the client; null: nothing happens. */
PLENVAR_C_API void plenvar_client_destroy(plenvar_client* c);
/* The library's version, "2.1.0". */
PLENVAR_C_API const char* plenvar_version(void);
/* Why the calling thread's last failing call on this handle failed, as
   "function: reason" ("" if it has had none yet). */
PLENVAR_C_API const char* plenvar_last_error(const plenvar_client* c);
/* After PLENVAR_E_BUFFER_TOO_SMALL: the buffer size, NUL included, that the
   text would have needed; 0 before any such failure. */
PLENVAR_C_API int32_t plenvar_needed_size(const plenvar_client* c);
/* Writes the client log to this file (created anew). */
PLENVAR_C_API int32_t plenvar_set_log_file(plenvar_client* c, const char* path);
/* How long a reply may take to arrive whole, and a command to be taken by
   the server, before the connection is given up: 10000 ms by default, 0 for
   no limit. */
PLENVAR_C_API int32_t plenvar_set_reply_timeout(plenvar_client* c, int32_t milliseconds);

/* --- Connection ---------------------------------------------------------- */

/* host: computer name or dotted address. through_router non-zero: connect to
   a router's front port (falling back to the server's port when nothing
   answers there); zero: to the acquisition server directly. A client that is
   connected already is refused with PLENVAR_E_FAILED: disconnect first. */
PLENVAR_C_API int32_t plenvar_connect(plenvar_client* c, const char* host, int32_t through_router);
PLENVAR_C_API int32_t plenvar_disconnect(plenvar_client* c);
/* 1 when the link to the server answers and every data stream is whole, else
   0 (an exchange with the server each time). */
PLENVAR_C_API int32_t plenvar_is_connected(plenvar_client* c);
/* The server's computer name, address and application name (texts the
   connection learned; "Not Connected" before it). */
PLENVAR_C_API int32_t plenvar_server_pc_name(plenvar_client* c, char* buf, int32_t size);
PLENVAR_C_API int32_t plenvar_server_ip_address(plenvar_client* c, char* buf, int32_t size);
PLENVAR_C_API int32_t plenvar_server_application_name(plenvar_client* c, char* buf, int32_t size);

/* --- Objects and streams -------------------------------------------------- */

/* Asks the server for its object list and keeps it in the handle: the number
   of objects, or a negative code. */
PLENVAR_C_API int32_t plenvar_object_count(plenvar_client* c);
/* Name and type name of object i (0 <= i < count) of the list kept by the
   last plenvar_object_count(). */
PLENVAR_C_API int32_t plenvar_object_name(plenvar_client* c, int32_t i, char* buf, int32_t size);
PLENVAR_C_API int32_t plenvar_object_type(plenvar_client* c, int32_t i, char* buf, int32_t size);
PLENVAR_C_API int32_t plenvar_open_stream(plenvar_client* c, const char* name);
PLENVAR_C_API int32_t plenvar_close_stream(plenvar_client* c, const char* name);

/* The record callback for every type; both it and the per-type callbacks
   are called when both are set. */
PLENVAR_C_API int32_t plenvar_set_record_callback(plenvar_client* c, plenvar_record_callback fn, void* ctx);
PLENVAR_C_API int32_t plenvar_set_se_callback(plenvar_client* c, plenvar_se_callback fn, void* ctx);
PLENVAR_C_API int32_t plenvar_set_st_callback(plenvar_client* c, plenvar_st_callback fn, void* ctx);
PLENVAR_C_API int32_t plenvar_set_tt_callback(plenvar_client* c, plenvar_tt_callback fn, void* ctx);
PLENVAR_C_API int32_t plenvar_set_cr_callback(plenvar_client* c, plenvar_cr_callback fn, void* ctx);
PLENVAR_C_API int32_t plenvar_set_event_callback(plenvar_client* c, plenvar_event_callback fn, void* ctx);
PLENVAR_C_API int32_t plenvar_set_video_callback(plenvar_client* c, plenvar_video_callback fn, void* ctx);

/* --- Data stream events and recovery ---------------------------------------- */

/* Called when a data stream is lost while the client is connected (the server
   closed it, it never came up after the connect, the link broke) and when it
   has been restored, on a thread of the library's own, one event at a time.
   The callback may call the client but must not destroy it. A null function
   switches events off. */
PLENVAR_C_API int32_t plenvar_set_stream_event_callback(plenvar_client* c, plenvar_stream_event_callback fn,
                                                        void* ctx);
/* PLENVAR_STREAM_UP, PLENVAR_STREAM_LOST or PLENVAR_STREAM_NONE for the
   stream of an object type name; PLENVAR_E_BAD_ARGUMENT for another name. */
PLENVAR_C_API int32_t plenvar_stream_state(plenvar_client* c, const char* type_name);
/* On (non-zero, the default): a lost stream is set up again, at most once a
   second, and the open objects of its type opened again, until the client
   disconnects. Off: it stays lost until the next connect. */
PLENVAR_C_API int32_t plenvar_set_stream_recovery(plenvar_client* c, int32_t on);

/* --- Server queries -------------------------------------------------------- */

PLENVAR_C_API int32_t plenvar_sampling_frequency(plenvar_client* c, const char* name, int32_t* hz);
PLENVAR_C_API int32_t plenvar_ad_range(plenvar_client* c, const char* name, int32_t* low, int32_t* high);
PLENVAR_C_API int32_t plenvar_ring_buffer_size(plenvar_client* c, const char* name, int32_t* first,
                                               int32_t* second);
/* Binary data, byte for byte: what does not fit is cut off and the rest of
   the buffer is zeroed; *copied tells how many bytes arrived in it. */
PLENVAR_C_API int32_t plenvar_ring_buffer_data(plenvar_client* c, const char* name, void* buf, int32_t size,
                                               int32_t* copied);
/* The text of feature `index` of a spike object. */
PLENVAR_C_API int32_t plenvar_waveform_feature(plenvar_client* c, const char* name, int32_t index, char* buf,
                                               int32_t size);
PLENVAR_C_API int32_t plenvar_set_application_name(plenvar_client* c, const char* name);
PLENVAR_C_API int32_t plenvar_log_message(plenvar_client* c, const char* message, int32_t value);

/* Sends a command and copies the server's reply text (up to its first NUL)
   into reply. The reply is kept in the handle either way. */
PLENVAR_C_API int32_t plenvar_send_command(plenvar_client* c, const char* command, char* reply, int32_t size);
/* The reply kept by the last plenvar_send_command() ("" if none). */
PLENVAR_C_API int32_t plenvar_last_reply(plenvar_client* c, char* buf, int32_t size);
/* Sends a command and reads its reply as a code and words: the number of
   words, kept in the handle, or a negative result; *reply_code gets the code
   (-1 when the reply could not be read). */
PLENVAR_C_API int32_t plenvar_send_command_words(plenvar_client* c, const char* command, int32_t* reply_code);
/* Word i (0 <= i < count) of the last plenvar_send_command_words(). */
PLENVAR_C_API int32_t plenvar_command_word(plenvar_client* c, int32_t i, char* buf, int32_t size);

#ifdef __cplusplus
}
#endif

#endif /* PLENVAR_C_H */
