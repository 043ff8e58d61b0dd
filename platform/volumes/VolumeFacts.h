// What macOS tells about the volume under a path and this system reads elsewhere: whether the
// file system is local (MNT_LOCAL), which device it is mounted from (f_mntfromname of statfs),
// and whether that device is backed by a file (a disk image). Here the statfs magic, the
// kernel's mount table (/proc/self/mountinfo) and the loop devices' backing files (/sys/block).
//
//   std::error_code ec;
//   std::string device = platform::volumes::mountSource(info.st_dev, ec);   // "/dev/sda1"
//   bool image = platform::volumes::isFileBackedDevice(device);
//
// No state; any thread.
#pragma once

#include <sys/types.h>

#include <string>
#include <system_error>

namespace platform::volumes {

// False for network file systems (by the statfs magic), true for every other kind.
bool isLocalFileSystemMagic(unsigned long magic);

// The source of the newest mount of the device (major:minor); empty with ec set when the mount
// table cannot be read or holds no such device.
std::string mountSource(dev_t device, std::error_code& ec);
// The same from a mount table text in the format of /proc/self/mountinfo.
std::string mountSourceIn(const std::string& mountTable, dev_t device);

// True for "/dev/<name>" whose block device has a backing file (a loop device attached to a
// file); `sysBlock` is the folder of block devices ("/sys/block").
bool isFileBackedDevice(const std::string& source, const std::string& sysBlock = "/sys/block");

}  // namespace platform::volumes
