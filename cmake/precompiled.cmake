# Precompiled headers for the tests and the benchmarks: the third-party and standard headers
# nearly every one of their sources reads, parsed once per target instead of once per source.
# Only headers whose meaning no source changes with a macro of its own belong here.
set(OLVANE_PCH_COMMON
  <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <filesystem> <fstream>
  <functional> <future> <map> <memory> <mutex> <optional> <set> <sstream> <string>
  <string_view> <thread> <unordered_map> <utility> <variant> <vector>
  <fmt/format.h> <nlohmann/json.hpp> <pugixml.hpp>)
# The test target links cpp-httplib for all its sources (the header's settings come with it).
set(OLVANE_PCH_TESTS ${OLVANE_PCH_COMMON} <httplib.h> <gtest/gtest.h> <gmock/gmock.h>)

# g++ 12 reports its own inlined library code (std::string's copies) as out of bounds when
# that code comes from a precompiled header, where the same source without one compiles
# clean. The core library has no precompiled header and keeps these warnings; the targets
# that use one leave these three false positives out.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  set(OLVANE_PCH_WARNINGS -Wno-array-bounds -Wno-stringop-overflow -Wno-restrict)
else()
  set(OLVANE_PCH_WARNINGS)
endif()

# The test sources are compiled with light optimisation and line tables only: the code they
# test lives in the optimised core library, and the 70-odd test sources dominate the build.
# Not -O0: the fake servers build and send multi-megabyte answers within the core's timeouts.
# Set after the build type's flags, so these win; the precompiled header is built with them too
# (-Winvalid-pch makes a header built with other flags an error rather than a silent slow path).
set(OLVANE_TEST_CODE_FLAGS -O1 -g1 -Winvalid-pch)
