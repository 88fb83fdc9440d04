# Device-file sections and users.ini read by the model.
varno_add_fuzzer(fuzz_model_config ${CMAKE_CURRENT_LIST_DIR}/fuzz_model_config.cpp varno_acquisition varno_notifications)
