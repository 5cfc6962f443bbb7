// The marker "=>" moved with the arrows and accepted with Enter.
#pragma once

void choose_answer();
