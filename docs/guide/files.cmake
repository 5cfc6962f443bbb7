# The files of the teacher's guide, as the programs and packages carry them.
set(MODELTEST_GUIDE_FILES
  index.html
  mark.png
)
