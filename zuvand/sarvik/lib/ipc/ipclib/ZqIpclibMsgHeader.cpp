/*
 * Converts message headers to and from their wire bytes and names the message types. encode and
 * decode must agree on every offset and width, since the two ends of a link rely on them matching.
 */
#include "sarvik/lib/ipc/ipclib/ZqIpclibMsgHeader.h"

#include <array>

#include "sarvik/lib/ipc/ipclib/ZqIpcEnumNames.h"

#include "sarvik/lib/ipc/ipclib/ZqIpcLittleEndian.h"

namespace sarvik::ipc {

std::string_view msgTypeName(ZqIpclibMsgType type) {
    static constexpr std::array<std::string_view, 7> names = {
        "None", "Open", "OpenAck", "Close", "CloseAck", "Shutdown", "Msg",
    };
    return enumName(names, type);
}

void ZqIpclibMsgHeader::encode(uint8_t* out) const {
    // The stored width follows the field's type, so the offsets add up: srcStreamId at 16 takes 8
    // bytes, destStreamId starts at 24, and size at 32 ends at 36.
    storeLittleEndian(out + 0, type);
    storeLittleEndian(out + 4, flags);
    storeLittleEndian(out + 8, status);
    storeLittleEndian(out + 12, trxFlag);
    storeLittleEndian(out + 16, srcStreamId);
    storeLittleEndian(out + 24, destStreamId);
    storeLittleEndian(out + 32, size);
}

ZqIpclibMsgHeader ZqIpclibMsgHeader::decode(const uint8_t* in) {
    // Nothing is checked here: any 36 bytes decode, and judging the type and size is left to the
    // caller.
    ZqIpclibMsgHeader header;
    header.type = loadLittleEndian<uint32_t>(in + 0);
    header.flags = loadLittleEndian<uint32_t>(in + 4);
    header.status = loadLittleEndian<uint32_t>(in + 8);
    header.trxFlag = loadLittleEndian<uint32_t>(in + 12);
    header.srcStreamId = loadLittleEndian<uint64_t>(in + 16);
    header.destStreamId = loadLittleEndian<uint64_t>(in + 24);
    header.size = loadLittleEndian<uint32_t>(in + 32);
    return header;
}

ZqIpclibMsgHeader ZqIpclibMsgHeader::linkStoppedNotice() {
    ZqIpclibMsgHeader notice;
    notice.trxFlag = LinkStoppedTrxFlag;
    return notice;
}

}  // namespace sarvik::ipc
