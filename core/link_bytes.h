// How the bytes of a file name are written in a relative link, so that the link reaches the file.
#pragma once

#include <string>
#include <string_view>

namespace kvn {

// Whether a link's path holds `byte` as itself: letters, digits and "-._~/!$&'()*+,;=:@" (the
// HTML escape comes after), and on Windows each byte from 0x80 as well. A Windows name is code
// page text, which the page's own encoding carries; a POSIX name is bytes, which only their %XX
// form reaches whatever they are.
bool KeptInLink(unsigned char byte);

// Appends `byte` as itself where KeptInLink, else as %XX.
void AppendLinkByte(std::string& link, unsigned char byte);

// Appends a name byte by byte by that rule; on Windows a lead byte's character stays whole, since
// its trail byte ("\" among others) written as %XX would leave the lead byte no character.
void AppendLinkName(std::string& link, std::string_view name);

}  // namespace kvn
