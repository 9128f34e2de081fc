# cmake -DIMAGE_TOOL=qvr-image -DOUT=DIR -P make_seeds.cmake: a small made
# image as S-records (image.q37) and carried by a stand-in program (carried).
file(MAKE_DIRECTORY ${OUT})
execute_process(COMMAND ${IMAGE_TOOL} make --kernel-copy --size 0x8100 -o ${OUT}/image.q37 RESULT_VARIABLE made)
file(WRITE ${OUT}/program "program")
execute_process(COMMAND ${IMAGE_TOOL} pack --image ${OUT}/image.q37 --onto ${OUT}/program -o ${OUT}/carried
  RESULT_VARIABLE packed OUTPUT_QUIET)
if(NOT made EQUAL 0 OR NOT packed EQUAL 0)
  message(FATAL_ERROR "the seeds could not be made")
endif()
