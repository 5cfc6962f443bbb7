# The files of the teacher's guide, as the programs and packages carry them.
set(MODELTEST_GUIDE_FILES
  end.png
  ended.png
  index.html
  login.png
  mark.png
  name.png
  next.png
  question.png
  roster.png
  rules.png
  teacher.png
)
