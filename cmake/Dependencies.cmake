# Third-party libraries; static archives are preferred because start-up time is our latency.
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(tl-expected REQUIRED)

find_path(RE2_INCLUDE_DIR re2/re2.h REQUIRED)
# Protocol Buffers wire format of the daemon protocol (header-only).
find_path(PROTOZERO_INCLUDE_DIR protozero/varint.hpp REQUIRED)
find_library(RE2_LIBRARY NAMES libre2.a re2 REQUIRED)

add_library(vrel_third_party INTERFACE)
target_include_directories(vrel_third_party SYSTEM INTERFACE ${RE2_INCLUDE_DIR} ${PROTOZERO_INCLUDE_DIR})
target_link_libraries(vrel_third_party INTERFACE
  nlohmann_json::nlohmann_json tl::expected ${RE2_LIBRARY} Threads::Threads)
