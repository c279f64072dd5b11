import type { Catalog } from "../languages";

const vi: Catalog = {
  "app.coming_later_title": "Sẽ có trong phiên bản sau",
  "app.coming_later_body": "Màn hình này chưa có trong phiên bản Brindlecrest này.",
  "app.mock_banner": "Back end giả lập: dữ liệu mẫu để thiết kế. Không có gì được lưu và không trình duyệt nào được mở.",
  "app.crash_title": "Phát hiện lỗi ứng dụng",
  "app.crash_body": "Một lỗi chưa được xử lý đã làm gián đoạn việc hiển thị giao diện Brindlecrest.",
  "app.crash_reload": "Tải lại",
  "app.crash_copy": "Sao chép chi tiết",
  "app.crash_copied": "Đã sao chép chi tiết",
  "app.crash_export": "Xuất báo cáo lỗi",
  "app.crash_report_saved": "Đã lưu báo cáo: {path}",
  "app.crash_export_failed": "Xuất thất bại: {error}",
  "app.crash_show_details": "Hiện chi tiết",
  "app.crash_hide_details": "Ẩn chi tiết",
  "app.loading": "Đang tải…",

  "common.product_name": "Brindlecrest",
  "common.close": "Đóng",
  "common.dismiss": "Bỏ qua",
  "common.error": "Lỗi",
  "common.unavailable": "Không có dữ liệu",

  "nav.section_operations": "Vận hành",
  "nav.section_automation": "Tự động hóa",
  "nav.section_platform": "Nền tảng",
  "nav.profiles": "Hồ sơ",
  "nav.proxies": "Proxy",
  "nav.runs": "Lượt chạy",
  "nav.agent": "Trợ lý",
  "nav.scheduler": "Quy trình",
  "nav.cluster": "Cụm máy",
  "nav.ai_mcp": "AI & MCP",
  "nav.logs": "Nhật ký",
  "nav.settings": "Cài đặt",

  "sidebar.beta": "Beta",
  "sidebar.collapse": "Thu gọn thanh bên",
  "sidebar.expand": "Mở rộng thanh bên",

  "header.search_placeholder": "Tìm hồ sơ…",
  "header.ram": "RAM",
  "header.cpu": "CPU",
  "header.chrome": "Chrome",
  "header.light": "Nhẹ",
  "header.ram_tooltip": "RAM đang dùng: {used} / {total} ({percent}%)",
  "header.peak_ram_tooltip": "RAM đỉnh (P95): {value}",
  "header.cpu_tooltip": "CPU đang dùng: {percent}%",
  "header.chrome_tooltip": "Trình duyệt Chrome đang chạy: {count}",
  "header.light_tooltip": "Tiến trình nhẹ đang chạy: {count}",
  "header.metrics_unavailable": "Không đọc được thông số hệ thống: {error}",
  "header.emergency_stop": "Dừng khẩn cấp",
  "header.emergency_stop_title": "Dừng khẩn cấp tất cả",
  "header.emergency_stop_done": "Đã đóng {count} trình duyệt đang chạy. Tài nguyên hệ thống đã được giải phóng.",
  "header.emergency_stop_failed": "Dừng khẩn cấp thất bại",
  "header.theme_to_dark": "Chuyển sang giao diện tối",
  "header.theme_to_light": "Chuyển sang giao diện sáng",
  "header.language": "Ngôn ngữ",

  "error.admission_resource_saturation":
    "Máy tính đang bận (CPU {cpu}%, còn trống {ram} RAM) nên chưa thể mở thêm hồ sơ. Hãy thử lại sau giây lát.",
  "error.admission_maximum_browsers":
    "Đã đạt giới hạn {limit} hồ sơ mở cùng lúc. Hãy thay đổi trong {settings} › {section}, rồi thử lại.",
  "error.admission_telemetry_unavailable":
    "Không đọc được thông số tài nguyên hệ thống nên Brindlecrest không thể xác nhận có thể mở thêm hồ sơ. Hãy thử lại sau giây lát.",
  "error.launch_unreadable_fingerprint":
    "Không đọc được vân tay đã lưu của hồ sơ này. Trong trình sửa hồ sơ, mở {tab} và chọn {action} để tạo vân tay mới trước khi chạy.",
  "error.launch_unusable_proxy":
    "Proxy đã lưu của hồ sơ này không đọc được hoặc không có máy chủ. Trong trình sửa hồ sơ, nhập proxy hợp lệ hoặc chọn {direct} trước khi chạy.",
  "error.settings_system_tab": "Hệ thống",
  "error.fingerprint_tab": "Vân tay",
  "error.randomize_action": "Ngẫu nhiên",
  "error.direct_connection": "Kết nối trực tiếp",

  "status.idle": "Rảnh",
  "status.starting": "Đang khởi động",
  "status.running": "Đang chạy",
  "status.stopping": "Đang dừng",
  "status.completed": "Hoàn tất",
  "status.failed": "Thất bại",
  "status.cancelled": "Đã hủy",

  "time.just_now": "Vừa xong",
  "time.seconds_ago": "{count} giây trước",
  "time.minutes_ago": "{count} phút trước",
  "time.hours_ago": "{count} giờ trước",
  "time.days_ago": "{count} ngày trước",

  "telemetry.title": "Giúp cải thiện Brindlecrest?",
  "telemetry.body": "Chọn những gì Brindlecrest được phép gửi. Không có gì được gửi cho đến khi bạn quyết định, và bạn có thể thay đổi trong Cài đặt.",
  "telemetry.crash_reports": "Báo cáo sự cố",
  "telemetry.crash_reports_hint": "Chỉ loại lỗi, không bao giờ có nội dung thông báo hay trang web.",
  "telemetry.usage_analytics": "Thống kê sử dụng ẩn danh",
  "telemetry.usage_analytics_hint": "Số lần dùng các tính năng, làm tròn theo nhóm.",
  "telemetry.send_nothing": "Không gửi gì",
  "telemetry.save": "Lưu lựa chọn",
  "telemetry.save_failed": "Không lưu được lựa chọn về dữ liệu sử dụng",

  "runs.execution_failed_title": "Chạy quy trình thất bại",
  "runs.run_error": "Lượt chạy {run_id} gặp lỗi.",

  "auth.welcome": "Chào mừng đến với Brindlecrest",
  "auth.failed": "Xác thực thất bại",
  "auth.sign_in_failed": "Không thể hoàn tất đăng nhập.",

  "behaviors.proxy_check_title": "Đã kiểm tra proxy khi khởi động",
  "behaviors.proxy_check_body": "{{alive}} hoạt động, {{dead}} ngoại tuyến trên tổng {{total}} proxy",

  "run_diagnosis.toast_title": "Đã chẩn đoán một lượt chạy thất bại",
  "run_diagnosis.toast_body": "Nguyên nhân có thể: {cause}",

  "toast.dismiss": "Đóng thông báo",

  "tray.open": "Mở Brindlecrest",
  "tray.status_idle": "Không có hồ sơ nào đang chạy",
  "tray.status_running": "{{count}} hồ sơ đang chạy",
  "tray.issues_summary": "{{count}} sự cố cần xem",
  "tray.issue_workflow_failed": "Quy trình thất bại: {{detail}}",
  "tray.issue_profile_start_failed": "Hồ sơ không khởi động được: {{detail}}",
  "tray.stop_all": "Dừng tất cả hồ sơ",
  "tray.quit": "Thoát Brindlecrest",
  "tray.quit_running": "Thoát và dừng {{count}} hồ sơ",
  "tray.issues_seen": "Sự cố khi Brindlecrest chạy nền: {{count}}",
};

export default vi;
