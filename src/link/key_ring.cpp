/*
 * Keeps a fixed ring of keys and UIDs and converts it to and from its byte record. Decoding checks
 * neither magic nor mode.
 */
#include "link/key_ring.h"

#include "msgbase/message_header.h"

uint32_t ring_push(KeyRing* ring, uint32_t key, uint32_t uid) {
  // A decoded position can be any 16-bit value; the remainder keeps it inside the arrays.
  int at = ring->position % kRingSize;
  ring->keys[at] = key;
  ring->uids[at] = uid;
  ring->last_uid = uid;
  ring->position = uint16_t((at + 1) % kRingSize);
  return key;
}

void encode_key_ring(const KeyRing& ring, uint8_t* bytes) {
  bytes[0] = ring.magic;
  bytes[1] = ring.mode;
  store_u16(bytes + 2, ring.position);
  store_u32(bytes + 4, ring.last_uid);
  for (int i = 0; i < kRingSize; i++) {
    store_u32(bytes + 8 + 4 * i, ring.keys[i]);
    // The UIDs follow all the keys: 8 + 4 * 1000 = 4008.
    store_u32(bytes + 4008 + 4 * i, ring.uids[i]);
  }
}

void decode_key_ring(const uint8_t* bytes, KeyRing* ring) {
  ring->magic = bytes[0];
  ring->mode = bytes[1];
  ring->position = load_u16(bytes + 2);
  ring->last_uid = load_u32(bytes + 4);
  for (int i = 0; i < kRingSize; i++) {
    ring->keys[i] = load_u32(bytes + 8 + 4 * i);
    ring->uids[i] = load_u32(bytes + 4008 + 4 * i);
  }
}
