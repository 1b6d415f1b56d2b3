/* What nexil-fetch and the HTTP client of nexil_prebuilt say to each
 * other; nexil-fetch.c describes the exchange. Plain C, for both sides. */
#ifndef NEXIL_PREBUILT_FETCH_PROTOCOL_H
#define NEXIL_PREBUILT_FETCH_PROTOCOL_H

/* Frame tags. */
#define NEXIL_FETCH_HEAD 'H'
#define NEXIL_FETCH_DATA 'D'
#define NEXIL_FETCH_END 'E'

/* The first byte of an end frame's payload. */
#define NEXIL_FETCH_OK 'O'
#define NEXIL_FETCH_FAILED 'F'
#define NEXIL_FETCH_TIMED_OUT 'T'

/* A tag byte and a 4-byte little-endian payload length. */
#define NEXIL_FETCH_FRAME_HEADER 5

/* The largest head or end frame a reader need accept. */
#define NEXIL_FETCH_MAX_META (1u << 20)

/* The exit status of a child given the wrong arguments. */
#define NEXIL_FETCH_USAGE 2

#endif
