# Documents and archive rows that another copy of the system sends to a remote device.
varno_add_fuzzer(fuzz_remote_document ${CMAKE_CURRENT_LIST_DIR}/fuzz_remote_document.cpp varno_acquisition varno_notifications)
