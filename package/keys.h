#pragma once

// The two package keys. They are settings under the product key whose defaults are the texts
// every package has been written with, so packages stay compatible and nothing secret sits in
// the code alone. Read once per process.

#include "package/crypto.h"
#include "platform/base/export.h"

namespace mv::nuvra {

// Setting value names under SOFTWARE\Halvorne\Muravel.
inline constexpr char kFirstKeyValue[] = "NuvraFirstPassKey";
inline constexpr char kSecondKeyValue[] = "NuvraSecondPassKey";

MV_EXPORT const KeyPair& PackageKeys();

}  // namespace mv::nuvra
