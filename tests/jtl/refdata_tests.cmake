# Tests of the reference data, caches and app registration, against the JTL-Wawi
# simulator and scripted servers.
tandril_add_tests(tandril_jtl_refdata_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/master_data_test.cpp ${CMAKE_CURRENT_LIST_DIR}/caches_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/registrar_test.cpp ${CMAKE_CURRENT_LIST_DIR}/pending_registration_test.cpp
  LIBS tandril::jtl tandril_sim tandril::logging tandril::platform PkgConfig::HTTPLIB nlohmann_json::nlohmann_json fmt::fmt)
