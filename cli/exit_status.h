// The program's exit statuses.
#pragma once

namespace kvn::cli {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;

}  // namespace kvn::cli
