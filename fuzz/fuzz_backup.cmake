# Backup archives read back (backup.info and the restore's entry names).
varno_add_fuzzer(fuzz_backup_archive ${CMAKE_CURRENT_LIST_DIR}/fuzz_backup_archive.cpp varno_acquisition varno_notifications)
