// A simulated network camera's own network link: the interface in a network namespace that holds
// its address, so that the real arping gets an answer from it, and that moves with it when its
// configuration is written. Driven with the ip tool (iproute2), an argument list, no shell.
#ifndef CAMSIM_NETLINK_H
#define CAMSIM_NETLINK_H

#include <string>

namespace camsim {
namespace netlink {

// True for a name that may be given to ip as a namespace or interface.
bool validName(const std::string &name);
// The IPv4 address and prefix length the interface holds; false when it holds none.
bool currentAddress(const std::string &ns, const std::string &interface, std::string *address, int *prefix);
// Makes address/prefix the interface's only IPv4 address; false if the address is no IPv4
// address or ip fails.
bool assign(const std::string &ns, const std::string &interface, const std::string &address, int prefix);

// Prefix length of a dotted netmask (24 for 255.255.255.0); -1 for anything else.
int prefixOf(const std::string &netmask);
std::string netmaskOf(int prefix);

} // namespace netlink
} // namespace camsim

#endif
