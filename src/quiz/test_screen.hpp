// The shaded test screen with its two boxes.
#pragma once

namespace quiz {

void draw_test_frame();
void clear_question_area();

}  // namespace quiz
