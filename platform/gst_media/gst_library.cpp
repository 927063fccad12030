// The GStreamer functions the program calls, forwarded to its libraries loaded on the first of
// them (lazy_library/lazy_library.h). A function not listed here fails to link: add it.
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/base/gstaggregator.h>
#include <gst/gst.h>

#include "lazy_library/lazy_library.h"

// Each library is named by its versioned soname. Each forward gives the library, the function, its
// return type, its parameter list, and the argument list passed on; both lists must agree with the
// declaration in the headers included above. Type-check macros such as GST_IS_BIN and
// GST_IS_ELEMENT call the matching _get_type function, so those are listed like any other call.
// The entries from libgstbase and libgstapp come first, then those from libgstreamer, each group
// in alphabetical order.
WELM_LAZY_LIBRARY(gstreamer, "libgstreamer-1.0.so.0")
WELM_LAZY_LIBRARY(gstbase, "libgstbase-1.0.so.0")
WELM_LAZY_LIBRARY(gstapp, "libgstapp-1.0.so.0")

// clang-format off
WELM_LAZY_FORWARD(gstbase, gst_aggregator_get_type, GType, (void), ())
WELM_LAZY_FORWARD(gstapp, gst_app_sink_get_type, GType, (void), ())
WELM_LAZY_FORWARD(gstapp, gst_app_sink_try_pull_sample, GstSample*, (GstAppSink* appsink, GstClockTime timeout), (appsink, timeout))
WELM_LAZY_FORWARD(gstapp, gst_app_src_end_of_stream, GstFlowReturn, (GstAppSrc* appsrc), (appsrc))
WELM_LAZY_FORWARD(gstapp, gst_app_src_get_current_level_bytes, guint64, (GstAppSrc* appsrc), (appsrc))
WELM_LAZY_FORWARD(gstapp, gst_app_src_get_max_bytes, guint64, (GstAppSrc* appsrc), (appsrc))
WELM_LAZY_FORWARD(gstapp, gst_app_src_get_type, GType, (void), ())
WELM_LAZY_FORWARD(gstapp, gst_app_src_push_buffer, GstFlowReturn, (GstAppSrc* appsrc, GstBuffer* buffer), (appsrc, buffer))
WELM_LAZY_FORWARD(gstapp, gst_app_src_set_caps, void, (GstAppSrc* appsrc, const GstCaps* caps), (appsrc, caps))
WELM_LAZY_FORWARD(gstreamer, gst_bin_add, gboolean, (GstBin* bin, GstElement* element), (bin, element))
WELM_LAZY_FORWARD(gstreamer, gst_bin_get_by_name, GstElement*, (GstBin* bin, const gchar* name), (bin, name))
WELM_LAZY_FORWARD(gstreamer, gst_bin_get_type, GType, (void), ())
WELM_LAZY_FORWARD(gstreamer, gst_bin_iterate_recurse, GstIterator*, (GstBin* bin), (bin))
WELM_LAZY_FORWARD(gstreamer, gst_bin_remove, gboolean, (GstBin* bin, GstElement* element), (bin, element))
WELM_LAZY_FORWARD(gstreamer, gst_buffer_map, gboolean, (GstBuffer* buffer, GstMapInfo* info, GstMapFlags flags), (buffer, info, flags))
WELM_LAZY_FORWARD(gstreamer, gst_buffer_new, GstBuffer*, (void), ())
WELM_LAZY_FORWARD(gstreamer, gst_buffer_new_memdup, GstBuffer*, (gconstpointer data, gsize size), (data, size))
WELM_LAZY_FORWARD(gstreamer, gst_buffer_unmap, void, (GstBuffer* buffer, GstMapInfo* info), (buffer, info))
WELM_LAZY_FORWARD(gstreamer, gst_bus_set_flushing, void, (GstBus* bus, gboolean flushing), (bus, flushing))
WELM_LAZY_FORWARD(gstreamer, gst_caps_append_structure, void, (GstCaps* caps, GstStructure* structure), (caps, structure))
WELM_LAZY_FORWARD(gstreamer, gst_caps_new_empty, GstCaps*, (void), ())
WELM_LAZY_FORWARD(gstreamer, gst_element_get_bus, GstBus*, (GstElement* element), (element))
WELM_LAZY_FORWARD(gstreamer, gst_element_get_current_running_time, GstClockTime, (GstElement* element), (element))
WELM_LAZY_FORWARD(gstreamer, gst_element_get_factory, GstElementFactory*, (GstElement* element), (element))
WELM_LAZY_FORWARD(gstreamer, gst_element_get_static_pad, GstPad*, (GstElement* element, const gchar* name), (element, name))
WELM_LAZY_FORWARD(gstreamer, gst_element_get_type, GType, (void), ())
WELM_LAZY_FORWARD(gstreamer, gst_element_release_request_pad, void, (GstElement* element, GstPad* pad), (element, pad))
WELM_LAZY_FORWARD(gstreamer, gst_element_request_pad_simple, GstPad*, (GstElement* element, const gchar* name), (element, name))
WELM_LAZY_FORWARD(gstreamer, gst_element_set_state, GstStateChangeReturn, (GstElement* element, GstState state), (element, state))
WELM_LAZY_FORWARD(gstreamer, gst_element_state_change_return_get_name, const gchar*, (GstStateChangeReturn state_ret), (state_ret))
WELM_LAZY_FORWARD(gstreamer, gst_element_sync_state_with_parent, gboolean, (GstElement* element), (element))
WELM_LAZY_FORWARD(gstreamer, gst_init_check, gboolean, (int* argc, char** argv[], GError** error), (argc, argv, error))
WELM_LAZY_FORWARD(gstreamer, gst_iterator_free, void, (GstIterator* it), (it))
WELM_LAZY_FORWARD(gstreamer, gst_iterator_next, GstIteratorResult, (GstIterator* it, GValue* elem), (it, elem))
WELM_LAZY_FORWARD(gstreamer, gst_iterator_resync, void, (GstIterator* it), (it))
WELM_LAZY_FORWARD(gstreamer, gst_mini_object_unref, void, (GstMiniObject* mini_object), (mini_object))
WELM_LAZY_FORWARD(gstreamer, gst_object_ref, gpointer, (gpointer object), (object))
WELM_LAZY_FORWARD(gstreamer, gst_object_ref_sink, gpointer, (gpointer object), (object))
WELM_LAZY_FORWARD(gstreamer, gst_object_unref, void, (gpointer object), (object))
WELM_LAZY_FORWARD(gstreamer, gst_pad_link, GstPadLinkReturn, (GstPad* srcpad, GstPad* sinkpad), (srcpad, sinkpad))
WELM_LAZY_FORWARD(gstreamer, gst_parse_bin_from_description, GstElement*, (const gchar* bin_description, gboolean ghost_unlinked_pads, GError** err), (bin_description, ghost_unlinked_pads, err))
WELM_LAZY_FORWARD(gstreamer, gst_parse_launch, GstElement*, (const gchar* pipeline_description, GError** error), (pipeline_description, error))
WELM_LAZY_FORWARD(gstreamer, gst_pipeline_get_type, GType, (void), ())
WELM_LAZY_FORWARD(gstreamer, gst_sample_get_buffer, GstBuffer*, (GstSample* sample), (sample))
WELM_LAZY_FORWARD(gstreamer, gst_structure_new_empty, GstStructure*, (const gchar* name), (name))
WELM_LAZY_FORWARD(gstreamer, gst_structure_take_value, void, (GstStructure* structure, const gchar* fieldname, GValue* value), (structure, fieldname, value))
// clang-format on
