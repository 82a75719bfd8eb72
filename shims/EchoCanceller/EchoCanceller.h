#ifndef VD_SHIMS_ECHOCANCELLER_H
#define VD_SHIMS_ECHOCANCELLER_H

/* Echo cancellation of a microphone against the audio the loudspeakers
 * play, in 10 ms frames of 16-bit mono samples, over the WebRTC
 * audio-processing module. The configuration is fixed here: the high-pass
 * filter and the echo canceller on, with its long filter and its gentlest
 * suppression, at the echo delay the caller reports (0 ms until it reports
 * one); every other component off.
 *
 * Calls on one handle must not run at the same time; different handles are
 * independent. Nothing here throws or aborts: failures are return values. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct apm_handle apm_handle;

/* A new processor for SAMPLE_RATE Hz (8000, 16000, 32000 or 48000; every
 * other rate is refused), whose frames are SAMPLE_RATE / 100 samples long.
 * NULL when the rate is refused or the library gives no instance. */
apm_handle* apm_create(int sample_rate);

/* Releases the processor; NULL does nothing. */
void apm_destroy(apm_handle* handle);

/* Analyses one frame of loudspeaker (reference) samples. Returns 0 on
 * success, -1 for a NULL handle, else the library's error code. */
int apm_analyze_reverse(apm_handle* handle, const int16_t* frame);

/* Cleans one frame of microphone samples into OUT (a frame-sized buffer;
 * it may be FRAME itself). Returns 0 on success, -1 for a NULL handle,
 * else the library's error code, in which case OUT is not written. */
int apm_process(apm_handle* handle, const int16_t* frame, int16_t* out);

/* The delay, in ms (0 to 500), from a reference frame's analysis to its
 * echo in the microphone frames, used from the next apm_process on.
 * Returns 0, -1 for a NULL handle, -2 for a delay out of range (the delay
 * in use stays). */
int apm_set_stream_delay(apm_handle* handle, int delay_ms);

#ifdef __cplusplus
}
#endif

#endif
