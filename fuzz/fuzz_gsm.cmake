# Replies of a GSM modem, and texts the SMS encoder splits into PDUs.
varno_add_fuzzer(fuzz_gsm_reply ${CMAKE_CURRENT_LIST_DIR}/fuzz_gsm_reply.cpp varno_notification_clients)
