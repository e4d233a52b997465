# Provides the imported target Kvn::Kvn.
include("${CMAKE_CURRENT_LIST_DIR}/KvnTargets.cmake")
