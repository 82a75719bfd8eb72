# The review's views: the project step, the recap card and its timestamp
# chip, the action-item list and the related-work section.
vd_library(vd_app_meetingworkspace_reviewviews_view
  SOURCES ActionItemsViewKit.cpp RecapCardView.cpp ProjectStepView.cpp ActionItemsView.cpp LookupView.cpp
  PUBLIC_LIBS Qt6::Widgets vd_app_meetingworkspace_reviewviews vd_app_designsystem vd_app_meetingworkspace)
