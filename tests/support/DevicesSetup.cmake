# The object that installs the device store and the polling hooks before main (DevicesSetup.cpp);
# linked as objects, so that no program drops it for want of a reference.
if(NOT TARGET varno_devices_setup)
  add_library(varno_devices_setup OBJECT ${CMAKE_CURRENT_LIST_DIR}/DevicesSetup.cpp)
  target_link_libraries(varno_devices_setup PUBLIC varno_acquisition)
endif()
