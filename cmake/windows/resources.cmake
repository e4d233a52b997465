# Windows resources of the deliverables, included from the top level once the targets exist.
enable_language(RC)
# The manifest makes Korvane.exe long-path aware; a DLL cannot opt in for its host, so libKvn
# relies on the platform layer's \\?\ form alone.
target_sources(Korvane PRIVATE ${CMAKE_CURRENT_LIST_DIR}/Korvane.rc)
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/Korvane.rc TARGET_DIRECTORY Korvane
             APPEND PROPERTY OBJECT_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/Korvane.manifest)
