# Replies of the Telegram and Viber services.
varno_add_fuzzer(fuzz_messenger_reply ${CMAKE_CURRENT_LIST_DIR}/fuzz_messenger_reply.cpp varno_notification_clients)
