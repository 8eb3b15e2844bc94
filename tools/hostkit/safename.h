// Names from outside (a camera's name, which its owner sets on the device) made safe as one
// component of a file name, so that every file a host writes from them stays inside the
// directory it was asked to write into.
#ifndef SAFENAME_H
#define SAFENAME_H

#include <QString>

namespace safename {

// A form of a name that is safe as one file name component: letters, digits, '-' and '_' are
// kept, anything else (separators, dots, control characters, spaces) becomes '_', and the result
// has at most 64 characters. When the name had to change, a short hash of the original follows,
// so that different names stay different files. Never empty.
QString component(const QString &name);

} // namespace safename

#endif
