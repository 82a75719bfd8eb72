# The review's views' rules without widgets: the project step, the recap
# card's state, the action-item list's ticking and rows, the related-work
# section's search and filter, and the page's action items.
vd_library(vd_app_meetingworkspace_reviewviews
  SOURCES ProjectStep.cpp RecapCard.cpp ActionItemsViewRules.cpp LookupViewModel.cpp PageActionItems.cpp
  PUBLIC_LIBS Qt6::Core vd_app_core vd_app_meetingworkspace_core
  PRIVATE_LIBS vd_platform_text)
