/*
 * Converts a handshake block between its fields and 40 packed little-endian bytes. Both directions
 * use the same offsets, so they must be changed together; neither checks a value or the buffer's
 * length.
 */
#include "sarvik/lib/ipc/ipclib/ZqIpclibHandshakeBlock.h"

#include "sarvik/lib/ipc/ipclib/ZqIpcLittleEndian.h"

namespace sarvik::ipc {

// Fields are stored one by one because the struct's memory layout differs: linkId sits at byte 4
// on the wire, where an 8-byte member usually gets padding.
void ZqIpclibHandshakeBlock::encode(uint8_t* out) const {
    storeLittleEndian(out + 0, status);
    storeLittleEndian(out + 4, linkId);
    storeLittleEndian(out + 12, linkFlags);
    storeLittleEndian(out + 16, streamId);
    storeLittleEndian(out + 24, streamFlags);
    storeLittleEndian(out + 28, clientVersion);
    storeLittleEndian(out + 32, serverVersion);
    storeLittleEndian(out + 36, nameLength);
}

ZqIpclibHandshakeBlock ZqIpclibHandshakeBlock::decode(const uint8_t* in) {
    ZqIpclibHandshakeBlock block;
    block.status = loadLittleEndian<uint32_t>(in + 0);
    block.linkId = loadLittleEndian<uint64_t>(in + 4);
    block.linkFlags = loadLittleEndian<uint32_t>(in + 12);
    block.streamId = loadLittleEndian<uint64_t>(in + 16);
    block.streamFlags = loadLittleEndian<uint32_t>(in + 24);
    block.clientVersion = loadLittleEndian<uint32_t>(in + 28);
    block.serverVersion = loadLittleEndian<uint32_t>(in + 32);
    block.nameLength = loadLittleEndian<uint32_t>(in + 36);
    return block;
}

}  // namespace sarvik::ipc
