#!/usr/bin/python3
"""Writes the sample workbooks of the spreadsheet tests into a directory (made at test time,
never committed): the styles recovery teams really send.

  make_samples.py <out-dir> [--rows N]

title_merged.xlsx  a merged title row and a note above the header, a two-row group heading,
                   real date cells, 万元 amounts, status words of the team's own, a lawyer
                   column merged down, faulty rows and a repeated case number, a totals row
serial_dates.xlsx  the header on the first row, dates as bare Excel serial numbers, amounts as
                   text with 元 and ¥, a second sheet of notes in front of the data sheet
gbk.csv            comma-separated text in GBK as Chinese Excel saves it, dates as 2026年3月5日
                   and 2026/3/5, amounts as ￥1,234.50 and 12.3万
big.xlsx           (with --rows N) N clean rows for the benchmark
"""
import csv
import datetime as dt
import io
import sys
from pathlib import Path

from openpyxl import Workbook
from openpyxl.styles import Alignment, Font


def title_merged(path: Path) -> None:
    wb = Workbook()
    ws = wb.active
    ws.title = "追偿台账"
    ws["A1"] = "华东分公司 2026 年度代位求偿案件台账"
    ws.merge_cells("A1:L1")
    ws["A1"].font = Font(bold=True, size=16)
    ws["A1"].alignment = Alignment(horizontal="center")
    ws["A2"] = "制表：追偿组　　截至 2026-03-31"
    ws.merge_cells("A2:L2")
    # Group headings over the real header row.
    ws["A3"] = "案件信息"
    ws.merge_cells("A3:D3")
    ws["E3"] = "金额"
    ws.merge_cells("E3:F3")
    ws["G3"] = "诉讼进展"
    ws.merge_cells("G3:L3")
    header = ["案号", "理赔号", "被保险人", "责任方", "追偿金额（万元）", "已赔付",
              "立案日期", "开庭日期", "状态", "险种", "承办律师", "备注"]
    ws.append(header)
    rows = [
        ["HD-2026-001", "LP001", "上海申通物流有限公司", "杭州顺达运输有限公司", 12.3, 150000,
         dt.date(2026, 1, 15), dt.date(2026, 4, 20), "一审", "机动车险", "王律师", "首批"],
        ["HD-2026-002", "LP002", "苏州恒力纺织厂", "无锡天元化工", 86, "¥860,000.00",
         dt.date(2026, 2, 3), None, "执行", "企财", None, "=SUM(A1:A2)"],
        ["HD-2026-003", "LP003", "南京宏远贸易公司", "合肥顺风货代", "45.5万", 455000,
         "2026/3/5", "下周三", "审理中", "货运险", "李律师", ""],
        ["", "LP004", "宁波港口物流", "舟山船务", 20, 200000,
         dt.date(2026, 3, 1), None, "待立案", "货运险", "李律师", "缺案号"],
        ["HD-2026-005", "LP005", "温州鞋业", "台州机电", 10, 100000,
         dt.date(2026, 3, 2), None, "暂停", "责任险", "赵律师", "未知状态"],
        ["HD-2026-001", "LP001-B", "上海申通物流有限公司", "杭州顺达运输有限公司", 13, 150000,
         dt.date(2026, 1, 15), None, "二审", "车险", "王律师", "同号第二行"],
        ["HD-2026-007", "LP007", "嘉兴印染厂", "绍兴化纤", "约十万", 100000,
         dt.date(2026, 3, 9), None, "已立案", "宠物险", "赵律师", "金额写错"],
    ]
    for row in rows:
        ws.append(row)
    for r in range(5, 5 + len(rows)):
        for col in ("G", "H"):
            if isinstance(ws[f"{col}{r}"].value, dt.date):
                ws[f"{col}{r}"].number_format = "yyyy/m/d"
    # The lawyer of rows 3 and 4 (sheet rows 7 and 8) is written once over both.
    ws.merge_cells("K7:K8")
    ws.append(["合计", None, None, None, "=SUM(E5:E11)", "=SUM(F5:F11)"])
    wb.save(path)


def serial_dates(path: Path) -> None:
    wb = Workbook()
    notes = wb.active
    notes.title = "说明"
    notes["A1"] = "本表由理赔系统导出，日期为 Excel 序列号"
    ws = wb.create_sheet("案件")
    ws.append(["内部编号", "赔案号", "被保险人", "第三方", "追偿目标", "赔付金额", "出险日期",
               "时效届满日", "经办人", "案件状态", "联系电话", "备注"])
    ws.append(["SR-001", "C-9001", "张三", "李四运输队", "1234.5元", "¥2,000", 46086, 46817, "小王", "已判决", "13800000001", ""])
    ws.append(["SR-002", "C-9002", "王五", "赵六建材", "¥88,000.00", "90000", 45658, 46388, "小李", "已结案", "", "全额回款"])
    ws.append(["SR-003", "C-9003", "钱七", "孙八物流", "50000", "50000", "20260110", "2027-1-10", "小王", "诉讼中", "0571-88886666", ""])
    wb.save(path)


def gbk_csv(path: Path) -> None:
    text = io.StringIO()
    w = csv.writer(text, lineterminator="\r\n")
    w.writerow(["案件编号", "赔案号", "被保险人", "第三方", "追偿目标", "已赔付", "诉讼时效", "经办人", "状态", "险种"])
    w.writerow(["GB-001", "P-1", "深圳华强电子", "东莞精密五金", "￥1,234.50", "1234.5元", "2026年3月5日", "刘经理", "已立案", "车险"])
    w.writerow(["GB-002", "P-2", "广州白云制衣", "佛山顺德家具", "12.3万", "123000", "2026/3/5", "陈经理", "执行中", "意外险"])
    w.writerow(["GB-003", "P-3", "珠海格力配件", "中山灯饰", "5000", "5000", "2026-3-5", "刘经理", "结案", "信用险"])
    path.write_bytes(text.getvalue().encode("gbk"))


def big(path: Path, rows: int) -> None:
    wb = Workbook(write_only=True)
    ws = wb.create_sheet("台账")
    ws.append(["案件编号", "赔案号", "被保险人", "第三方责任人", "追偿金额", "赔付金额", "出险日期",
               "诉讼时效截止", "状态", "险种", "承办律师", "经办人", "备注"])
    statuses = ["待立案", "已立案", "审理中", "已判决", "执行中"]
    types = ["车险", "企财险", "货运险", "责任险"]
    start = dt.date(2025, 1, 1)
    for i in range(rows):
        ws.append([f"BIG-{i:06d}", f"CL{i:08d}", f"被保险人{i}", f"责任方{i % 997}", 10000 + i * 3.5, 20000 + i,
                   start + dt.timedelta(days=i % 700), start + dt.timedelta(days=900 + i % 700),
                   statuses[i % len(statuses)], types[i % len(types)], f"律师{i % 17}", f"经办{i % 9}", "批量导入"])
    wb.save(path)


def main() -> None:
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    title_merged(out / "title_merged.xlsx")
    serial_dates(out / "serial_dates.xlsx")
    gbk_csv(out / "gbk.csv")
    if "--rows" in sys.argv:
        big(out / "big.xlsx", int(sys.argv[sys.argv.index("--rows") + 1]))


if __name__ == "__main__":
    main()
