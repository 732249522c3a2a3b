# The soak run's library, shared by the soak program and its short version
# among the tests; whichever comes first defines it.
include_guard(GLOBAL)
add_library(kx_soak_run STATIC
  ${CMAKE_CURRENT_LIST_DIR}/soak_run.cpp ${CMAKE_CURRENT_LIST_DIR}/soak_run.h)
target_include_directories(kx_soak_run PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kx_soak_run PUBLIC kx_ui kx_sniffer_sim Qt6::Test)
